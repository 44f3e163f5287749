// A station's tolerances on generate's figures: the largest distortion, fit residual, dot error
// and node uncertainty a unit may have. Limits come from options and from a limits file (JSON,
// docs/command-line.md); an option given overrides the file's value. The mesh is written either
// way: the verdict goes in the record ("tolerance") and a failed limit ends the run with exit 7.
#pragma once

#include "cli/options.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace morvex {

// One figure a limit applies to: where the record holds it and how it is named.
struct ToleranceFigure {
    const char *name;     // "distortion": the record's and the messages' word
    const char *words;    // "largest distortion"
    const char *fileKey;  // "distortion_max_px" in the limits file
    const char *section;  // the record's object that holds the figure ("distortion")
    const char *field;    // and its field ("max_px")
    OptionSpec option;    // --limit_distortion
};

// The figures, in the order the record and the messages list them.
const std::vector<ToleranceFigure> &toleranceFigures();

// The option of a limits file.
extern const OptionSpec kLimitsFile;

struct Limit {
    const ToleranceFigure *figure;
    double limitPx;
    std::string from; // "--limit_distortion" or "limits file"
};

// The limits a run checks: options and the limits file read and merged; empty when none is given.
// Throws ToolError(Input) naming the file for one that cannot be read or holds an unknown key or
// a value that is not a number >= 0, ToolError(Usage) for a node uncertainty limit while it is
// not measured.
class Tolerances {
public:
    // Adds the options to `command` (each an optional decimal in px, and --limits).
    void addOptions(Command &command);
    // After the parse: reads the limits file, if given, and settles which limits apply.
    void settle(const Command &command);

    bool any() const { return !limits_.empty(); }
    const std::string &file() const { return file_; } // the limits file, or empty
    const std::vector<Limit> &limits() const { return limits_; }

private:
    std::vector<double> values_; // one per figure, as the options set them
    std::string file_;
    std::vector<Limit> limits_;
};

struct LimitCheck {
    Limit limit;
    double valuePx; // NaN: the run could not measure the figure, and the limit fails
    bool passed;
};

struct Verdict {
    std::vector<LimitCheck> checks;
    bool passed() const;
    // "distortion 12.31 px over its limit 10 px by 2.31 px; ...", the failed limits in words.
    std::string failures() const;
    // The record's "tolerance" object.
    nlohmann::ordered_json json(const std::string &limitsFile, const std::string &limitsSha256) const;
};

// Checks every limit against the figure the record holds. Throws ToolError(Internal) for a figure
// the record does not hold (never, for the figures of a mesh that was built).
Verdict checkTolerances(const std::vector<Limit> &limits, const nlohmann::ordered_json &record);

} // namespace morvex
