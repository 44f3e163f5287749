/*
 * Settles which limits a run has to keep and judges a record's figures against them. One static
 * table, toleranceFigures(), drives both steps: its rows give the options, the keys of the limits
 * file, the places in the record and the words of the messages. addOptions must run before the
 * parse and settle after it; settle merges file and options into one list, which checkTolerances
 * compares with the finished record. The Verdict it returns then gives the outcome as a bool, as
 * words or as JSON.
 */
#include "cli/tolerance.h"

#include "base/errors.h"
#include "base/text.h"

#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace morvex {
namespace {

using Json = nlohmann::ordered_json;

// Limits are display px; a million is beyond any display.
constexpr double kLargestLimitPx = 1e6;
// A limits file is a few lines; anything larger is not one.
constexpr std::uintmax_t kLargestLimitsFile = 64 * 1024;

OptionSpec limitOption(const char *name, const char *what)
{
    return OptionSpec::decimal(name, "px", what, 0, kLargestLimitPx)
        .withNote("the mesh is written either way; a figure above its limit ends the run with exit code 7");
}

std::string limitsText(const std::string &path) { return "limits file " + morvex::quoted(path); }

std::string readLimitsFile(const std::string &path)
{
    namespace fs = std::filesystem;
    // The overloads that take an error code report a bad path by their return value instead of
    // throwing filesystem_error, so the user gets a ToolError that names the file.
    std::error_code error;
    const fs::path file = fs::u8path(path);
    if (!fs::is_regular_file(file, error))
        throw ToolError(ExitCode::Input, limitsText(path) + " (" + kLimitsFile.name + ") " +
                                             (fs::exists(file, error) ? "is not a regular file" : "does not exist"));
    // Checked before anything is read, so a huge file never reaches memory. If the size cannot be
    // had, file_size returns the largest uintmax_t, and the file is refused here too.
    if (fs::file_size(file, error) > kLargestLimitsFile)
        throw ToolError(ExitCode::Input, limitsText(path) + " (" + kLimitsFile.name + ") is larger than " +
                                             std::to_string(kLargestLimitsFile / 1024) + " KB: not a limits file");
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file sets the fail bit on text, not on in, so it passes here as an empty string,
    // which settle's parse then refuses as not JSON.
    if (!in && !in.eof())
        throw ToolError(ExitCode::Input, limitsText(path) + " (" + kLimitsFile.name + ") cannot be read");
    return text.str();
}

} // namespace

// The keys in this note repeat the fileKey strings of toleranceFigures(); change both together.
const OptionSpec kLimitsFile = OptionSpec::path("--limits", "file", "a station's limits (JSON)")
                                   .withNote("keys distortion_max_px, fit_residual_max_px, dot_error_max_px, "
                                             "node_uncertainty_max_px; an option given overrides the file's value");

const std::vector<ToleranceFigure> &toleranceFigures()
{
    // Static because each Limit keeps a pointer to its row: the addresses must hold for the whole
    // run.
    static const std::vector<ToleranceFigure> figures{
        {"distortion", "largest distortion", "distortion_max_px", "distortion", "max_px",
         limitOption("--limit_distortion", "largest distortion allowed, display px")},
        {"fit_residual", "largest fit residual", "fit_residual_max_px", "fit", "fit_max_px",
         limitOption("--limit_fit_residual", "largest distance the fit moves a dot, display px")},
        {"dot_error", "largest dot error", "dot_error_max_px", "residuals", "max_px",
         limitOption("--limit_dot_error", "largest distance of a dot from where its neighbours place it, display px")},
        {"node_uncertainty", "largest node uncertainty", "node_uncertainty_max_px", "uncertainty", "worst_px",
         limitOption("--limit_node_uncertainty", "largest uncertainty of a mesh node, display px")},
    };
    return figures;
}

void Tolerances::addOptions(Command &command)
{
    const auto &figures = toleranceFigures();
    values_.assign(figures.size(), 0.0); // sized once: the options hold references into it
    for (std::size_t f = 0; f < figures.size(); ++f)
        command.option(figures[f].option, Need::Optional, values_[f]);
    command.option(kLimitsFile, Need::Optional, file_);
}

void Tolerances::settle(const Command &command)
{
    const auto &figures = toleranceFigures();
    // One slot per figure. An empty optional means no limit, which keeps a limit of 0 px distinct
    // from none.
    std::vector<std::optional<Limit>> chosen(figures.size());
    if (command.given(kLimitsFile)) {
        Json file;
        try {
            file = Json::parse(readLimitsFile(file_));
        } catch (const Json::exception &error) {
            throw ToolError(ExitCode::Input, limitsText(file_) + " (" + kLimitsFile.name + ") is not JSON: " +
                                                 std::string(error.what()));
        }
        if (!file.is_object())
            throw ToolError(ExitCode::Input, limitsText(file_) + " (" + kLimitsFile.name +
                                                 ") must hold one JSON object of limits");
        // A linear search by key; f ends at figures.size() for a key no row has, and a misspelt
        // limit stops the run instead of being ignored.
        for (const auto &[key, value] : file.items()) {
            std::size_t f = 0;
            while (f < figures.size() && key != figures[f].fileKey)
                ++f;
            if (f == figures.size()) {
                std::vector<std::string> known;
                for (const ToleranceFigure &figure : figures)
                    known.push_back(figure.fileKey);
                throw ToolError(ExitCode::Input, limitsText(file_) + ": unknown key \"" + oneLine(key) + "\" (known: " +
                                                     joinWords(known, ", ", " and ") + ")");
            }
            // is_number() comes first because get<double>() throws on a string or null; the ||
            // stops before it is reached.
            if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0 ||
                value.get<double>() > kLargestLimitPx)
                throw ToolError(ExitCode::Input, limitsText(file_) + ": \"" + key + "\" must be a number of px from 0 to " +
                                                     general(kLargestLimitPx) + ", not " + oneLine(value.dump()));
            chosen[f] = Limit{&figures[f], value.get<double>(), "limits file"};
        }
    }
    // Runs after the file so that an option replaces its value: with distortion_max_px 10 in the
    // file and --limit_distortion 8, the limit is 8 and its from names the option.
    for (std::size_t f = 0; f < figures.size(); ++f)
        if (command.given(figures[f].option))
            chosen[f] = Limit{&figures[f], values_[f], figures[f].option.name};
    // Cleared first, so settling again does not add to old limits. They come out in the table's
    // order, whatever the order in the file.
    limits_.clear();
    for (const auto &limit : chosen)
        if (limit)
            limits_.push_back(*limit);
}

bool Verdict::passed() const
{
    // With no checks at all the verdict is a pass.
    for (const LimitCheck &check : checks)
        if (!check.passed)
            return false;
    return true;
}

std::string Verdict::failures() const
{
    std::vector<std::string> parts;
    // The NaN case must come first: a figure that was not measured has no excess to print. A
    // measured 12.31 against a limit of 10 reads as over by 2.3100 px.
    for (const LimitCheck &c : checks)
        if (!c.passed && std::isnan(c.valuePx))
            parts.push_back(std::string(c.limit.figure->words) + " not measured (the dots are too few to measure their "
                                                                 "centre noise), against its limit " +
                            general(c.limit.limitPx) + " px (" + c.limit.from + ")");
        else if (!c.passed)
            parts.push_back(std::string(c.limit.figure->words) + " " + fixed(c.valuePx, 4) + " px, over its limit " +
                            general(c.limit.limitPx) + " px (" + c.limit.from + ") by " +
                            fixed(c.valuePx - c.limit.limitPx, 4) + " px");
    return joinWords(parts, "; ", "; ");
}

Json Verdict::json(const std::string &limitsFile, const std::string &limitsSha256) const
{
    Json limits = Json::array();
    // JSON has no NaN, so a figure not measured is written as null in both value_px and over_px.
    // The excess is rounded to six decimals, which drops the noise of the subtraction.
    for (const LimitCheck &c : checks)
        limits.push_back(Json{{"figure", c.limit.figure->name},
                              {"from", c.limit.from},
                              {"limit_px", c.limit.limitPx},
                              {"value_px", std::isnan(c.valuePx) ? Json() : Json(c.valuePx)},
                              {"passed", c.passed},
                              {"over_px", std::isnan(c.valuePx) ? Json()
                                          : c.passed            ? Json(0.0)
                                                                : Json(std::round((c.valuePx - c.limit.limitPx) * 1e6) / 1e6)}});
    Json file = nullptr;
    if (!limitsFile.empty())
        file = Json{{"path", limitsFile}, {"sha256", limitsSha256}};
    return Json{{"verdict", passed() ? "pass" : "fail"}, {"limits_file", file}, {"limits", limits}};
}

Verdict checkTolerances(const std::vector<Limit> &limits, const Json &record)
{
    Verdict verdict;
    for (const Limit &limit : limits) {
        const ToleranceFigure &figure = *limit.figure;
        const auto section = record.find(figure.section);
        // A null section fails its limit, while an absent one is an internal error below; the two
        // must stay distinct in the record.
        if (section != record.end() && section->is_null()) { // a figure the run could not measure
            verdict.checks.push_back({limit, std::numeric_limits<double>::quiet_NaN(), false});
            continue;
        }
        if (section == record.end() || !section->is_object() || !section->contains(figure.field) ||
            !(*section)[figure.field].is_number())
            throw ToolError(ExitCode::Internal, std::string("the record holds no ") + figure.section + "." + figure.field +
                                                    " for the limit " + figure.option.name);
        const double value = (*section)[figure.field].get<double>();
        // A figure equal to its limit passes: 10 against 10 is within.
        verdict.checks.push_back({limit, value, value <= limit.limitPx});
    }
    return verdict;
}

} // namespace morvex
