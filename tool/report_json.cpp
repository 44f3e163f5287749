/*
 * Builds the JSON record of one run, and the wording of the warnings that go with it. The
 * RunRecord constructor lays down the top-level keys with null or empty values; later calls append
 * to its arrays or replace its values, and text() serialises whatever is there at that moment. The
 * JSON type keeps insertion order, so the constructor also fixes the order of the keys in the
 * file. meshFile() has to come after calibration(), which replaces the whole mesh object, and
 * finish() settles a result that starts out as a failure.
 */
#include "report_json.h"

#include "grid.h"
#include "mesh_figures.h"
#include "sha256.h"
#include "text.h"

#include <cmath>
#include <ctime>

namespace morvex {
namespace {

using Json = nlohmann::ordered_json;

// Figures to a millionth: enough for px and degrees, and short in the file.
double rounded(double value) { return std::isfinite(value) ? std::round(value * 1e6) / 1e6 : 0.0; }

// The text is converted by the kind its spec declares, so numbers and flags are stored unquoted.
// std::stoll and std::stod throw on text that does not begin with a number, so the options must
// have been checked before they come here.
Json optionValue(const OptionValue &value)
{
    switch (value.spec->kind) {
    case ValueKind::Whole:
    case ValueKind::Spacing: return std::stoll(value.text);
    case ValueKind::Decimal: return std::stod(value.text);
    case ValueKind::Flag: return value.text == "true";
    default: return value.text;
    }
}

const char *causeName(MissedBecause cause)
{
    switch (cause) {
    case MissedBecause::BrightnessChange: return "brightness change";
    case MissedBecause::LowContrast: return "low contrast";
    default: return "threshold";
    }
}

Json dotAt(const DotFigure &dot) { return Json{{"row", dot.row}, {"col", dot.col}}; }

// `worst` is an index into `dots`, so both must come from the same set of figures; a negative
// index means there is no worst dot, and max_at is then null.
Json statistic(const DotStatistic &s, const std::vector<DotFigure> &dots)
{
    return Json{{"mean_px", rounded(s.mean)},
                {"rms_px", rounded(s.rms)},
                {"max_px", rounded(s.max)},
                {"max_at", s.worst >= 0 ? dotAt(dots[s.worst]) : Json()}};
}

} // namespace

RunRecord::RunRecord(const std::string &version, const std::string &mode, const std::vector<OptionValue> &options)
{
    Json given = Json::object();
    for (const OptionValue &value : options)
        given[value.spec->name] = optionValue(value);
    // ok is false and exit_code null from the start, so a record written before finish() cannot
    // pass for a successful run.
    json_ = Json{{"format", kRecordFormat},
                 {"format_version", kRecordVersion},
                 {"tool", {{"name", "MorvexCLi"}, {"version", version}}},
                 {"date", utcNow()},
                 {"result", {{"ok", false}, {"exit_code", nullptr}, {"error", nullptr}}},
                 {"mode", mode},
                 {"options", given},
                 {"inputs", Json::array()},
                 {"detection", Json::array()},
                 {"fit", nullptr},
                 {"distortion", nullptr},
                 {"residuals", nullptr},
                 {"mesh", nullptr},
                 {"outputs", Json::object()},
                 {"warnings", Json::array()},
                 {"timings_s", Json::object()}};
}

void RunRecord::input(const std::string &role, const std::string &option, const std::string &path,
                      const GrayImage &image)
{
    // Bytes and hash describe the file at this moment, while the size in pixels comes from the
    // image already in memory.
    const FileDigest digest = digestFile(path);
    json_["inputs"].push_back(Json{{"role", role},
                                   {"option", option},
                                   {"path", path},
                                   {"bytes", digest.bytes},
                                   {"sha256", digest.sha256},
                                   {"width", image.width},
                                   {"height", image.height}});
}

// Appends one entry a call. When the dots could not be put in a grid, `ordered` is false,
// `recovered` is an empty array and `outside_grid` is null, which keeps "unknown" apart from a
// count of 0.
void RunRecord::detection(const std::string &image, GridShape shape, const GridFinding &finding)
{
    const DetectResult &d = finding.detection;
    Json recovered = Json::array();
    if (finding.grid)
        for (const RecoveredDot &r : finding.grid->recovered)
            recovered.push_back(Json{{"row", r.row},
                                     {"col", r.col},
                                     {"x", rounded(r.centre.x)},
                                     {"y", rounded(r.centre.y)},
                                     {"cause", causeName(r.cause)}});
    json_["detection"].push_back(Json{
        {"image", image},
        {"dots_expected", shape.count()},
        {"dots_found", d.dots.size()},
        {"ordered", finding.grid.has_value()},
        {"polarity", d.darkDots ? "dark on bright" : "bright on dark"},
        {"contrast", rounded(d.contrast)},
        {"noise", rounded(d.noiseSigma)},
        {"other_blobs", d.rejectedShape + d.rejectedSize + d.rejectedFaint},
        {"outside_grid", finding.grid ? Json(finding.grid->unused) : Json()},
        {"recovered", recovered},
        {"seconds", rounded(finding.seconds)}});
}

void RunRecord::calibration(const CalibrationFigures &figures, const MeshFile &mesh)
{
    json_["fit"] = Json{{"scale", rounded(figures.scale)},
                        {"rotation_deg", rounded(figures.rotationDeg)},
                        {"anisotropy", rounded(figures.anisotropy)},
                        {"similarity_rms_px", rounded(figures.similarityRmsPx)},
                        {"display_grid_rms_px", rounded(figures.displayGridRmsPx)},
                        {"model_degree", figures.modelDegree}};
    json_["distortion"] = statistic(figures.distortion, figures.dots);
    Json residuals = statistic(figures.residual, figures.dots);
    residuals["flag_limit_px"] = rounded(figures.flagLimitPx);
    Json flagged = Json::array();
    for (const DotFigure &d : figures.dots)
        if (d.flagged)
            flagged.push_back(Json{{"row", d.row},
                                    {"col", d.col},
                                    {"residual_px", rounded(d.residualPx)},
                                    {"apart_px", rounded(d.apartPx)}});
    residuals["flagged"] = flagged;
    json_["residuals"] = residuals;
    // The path, size and hash stay null until meshFile() fills them in. Only the lowest bit of
    // flags picks the map's name: flags 3 gives "anti-distortion", flags 2 gives "distortion".
    json_["mesh"] = Json{{"path", nullptr},
                         {"bytes", nullptr},
                         {"sha256", nullptr},
                         {"map", (mesh.flags & 1u) ? "anti-distortion" : "distortion"},
                         {"cols", mesh.cols},
                         {"rows", mesh.rows},
                         {"nodes_outside_display", nodesOutsideDisplay(mesh)}};
}

// Fills in the placeholders left by calibration() in place, so they stay ahead of `map` in the
// file. The mesh must be completely written by now, since the digest describes what is on disk.
void RunRecord::meshFile(const std::string &path)
{
    const FileDigest digest = digestFile(path);
    json_["mesh"]["path"] = path;
    json_["mesh"]["bytes"] = digest.bytes;
    json_["mesh"]["sha256"] = digest.sha256;
}

// Keyed by kind: a second output of the same kind replaces the first.
void RunRecord::output(const std::string &kind, const std::string &path) { json_["outputs"][kind] = path; }

void RunRecord::warn(const RecordWarning &warning)
{
    json_["warnings"].push_back(Json{{"code", warning.code}, {"message", warning.message}});
}

void RunRecord::timing(const std::string &step, double seconds) { json_["timings_s"][step] = rounded(seconds); }

// Replaces the provisional result as a whole; an empty error text is stored as null.
void RunRecord::finish(ExitCode code, const std::string &error)
{
    json_["result"] = Json{{"ok", code == ExitCode::Ok},
                           {"exit_code", static_cast<int>(code)},
                           {"error", error.empty() ? Json() : Json(error)}};
}

std::string RunRecord::text() const
{
    // Paths and messages are UTF-8 already; anything else is replaced rather than refused.
    return json_.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::vector<RecordWarning> calibrationWarnings(const CalibrationFigures &figures, const MeshFile &mesh)
{
    std::vector<RecordWarning> warnings;
    if (figures.flagged > 0) {
        std::string places;
        int listed = 0;
        // The test of d.flagged comes first, so `listed` counts flagged dots only and the first
        // five in the order of `dots` are named.
        for (const DotFigure &d : figures.dots)
            if (d.flagged && listed++ < 5)
                places += (places.empty() ? "" : "; ") + dotName(d) + " (" + fixed(d.residualPx, 2) + " px)";
        // `figures.flagged` has to equal the number of flagged dots for this to add up: with 7,
        // five are named and "and 2 more" follows.
        if (figures.flagged > 5)
            places += "; and " + std::to_string(figures.flagged - 5) + " more";
        warnings.push_back({"flagged_dots", std::to_string(figures.flagged) +
                                                (figures.flagged == 1 ? " dot lies" : " dots lie") + " more than " +
                                                fixed(figures.flagLimitPx, 2) +
                                                " photo px off the model's smooth part and apart from their neighbours: " + places});
    }
    if (const int outside = nodesOutsideDisplay(mesh); outside > 0)
        warnings.push_back({"nodes_outside_display", std::to_string(outside) + " of " +
                                                         std::to_string(mesh.nodes.size()) +
                                                         " mesh nodes map outside the display"});
    return warnings;
}

// Nothing to report without a grid or without recovered dots; otherwise one warning covers the
// whole image.
std::vector<RecordWarning> detectionWarnings(const std::string &image, const GridFinding &finding)
{
    if (!finding.grid || finding.grid->recovered.empty())
        return {};
    return {{"recovered_dots", image + ": " + recoveredText(finding.grid->recovered) + ", found by looking again"}};
}

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    char text[32] = "";
    // gmtime may return null, and the text then stays empty. The format takes 20 characters and a
    // terminator for a four-digit year, which the buffer holds.
    if (const std::tm *utc = std::gmtime(&now))
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", utc);
    return text;
}

} // namespace morvex
