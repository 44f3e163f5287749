// generate's record of a run: what it was given (options, input files with their SHA-256), what
// it found, the figures of the fit, what it wrote, its warnings and timings. Written beside the
// mesh as <mesh>.json and printed by --json; docs/report.md describes every field.
#pragma once

#include "base/errors.h"
#include "cli/command_steps.h"
#include "cli/options.h"
#include "mesh/mesh.h"
#include "model/photo_set.h"
#include "report/calibration_figures.h"

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace morvex {

// The record's format: a reader checks it before it reads the rest.
constexpr const char *kRecordFormat = "MorvexCLi generate record";
constexpr int kRecordVersion = 1;

struct RecordWarning {
    std::string code;    // a fixed word a script can test: "flagged_dots"
    std::string message; // the same in words
};

class RunRecord {
public:
    RunRecord(const std::string &version, const std::string &mode, const std::vector<OptionValue> &options);

    // An input file: its size and SHA-256 are read from the file, its pixels from `image`, the
    // EXIF orientation applied to them from `facts`.
    void input(const std::string &role, const std::string &option, const std::string &path, const GrayImage &image,
               const ImageFacts &facts = {});
    void detection(const std::string &image, GridShape shape, const GridFinding &finding);
    // The camera profile whose lens was taken out of the dots, and how far they moved (photo px).
    void camera(const UsedProfile &used, double movedRmsPx, double movedMaxPx);
    void calibration(const CalibrationFigures &figures, const MeshFile &mesh);
    // Several photos, after "detection": each photo's agreement ("photos") and the dots' scatter
    // ("scatter"); `paths` as given, in the set's order.
    void photos(const std::vector<std::string> &paths, const PhotoSet &set);
    // After calibration(): the uncertainty came from the scatter of the photos combined.
    void uncertaintyFromScatter(const PhotoSet &set, const CombinedNoise &noise);
    // The mesh file about to be written: its path, size and SHA-256.
    void meshFile(const std::string &path, const std::vector<unsigned char> &bytes);
    void output(const std::string &kind, const std::string &path);
    void warn(const RecordWarning &warning);
    // The unit's serial (--serial), after the mode; absent when none was given.
    void serial(const std::string &serial);
    // The verdict of the station's limits (tolerance.h); absent from a run without limits.
    void tolerance(const nlohmann::ordered_json &verdict);
    void timing(const std::string &step, double seconds);
    // The outcome: Ok, or the exit code and message of the failure that ended the run.
    void finish(ExitCode code, const std::string &error = "");

    const nlohmann::ordered_json &json() const { return json_; }
    std::string text() const; // indented, ending in a newline

private:
    // The fields put right after the field `after`, which the record's order places them beside.
    void insertAfter(const std::string &after, const std::vector<std::pair<std::string, nlohmann::ordered_json>> &fields);

    nlohmann::ordered_json json_;
};

// One of the model's warnings for the record; `hint` (the option to look at) follows its text.
RecordWarning recordWarning(const MeshWarning &warning, const std::string &hint);

// The date now, UTC, ISO 8601: "2025-03-01T12:34:56Z".
std::string utcNow();

// A record's "options": each option by its name as typed, numbers as numbers, flags as true or
// false; an option given more than once (a list) as an array of its values.
nlohmann::ordered_json recordOptions(const std::vector<OptionValue> &options);

// Figures to a millionth: enough for px and degrees, and short in the file; 0 for what is not finite.
double recordFigure(double value);

} // namespace morvex
