/*
 * Builds the JSON record of a run as one object whose keys keep the order in which they were
 * added. The constructor lays out the main sections as null or empty, and the other methods fill
 * them as the run learns more, so the record can be written out after a run that ended early. Some
 * calls depend on others: calibration() replaces whole sections, so the mesh file's details and
 * the figures from photo scatter are added after it, and finish() settles the result before text()
 * is taken. Measured figures pass through one rounding function on the way in.
 */
#include "cli/report_json.h"

#include "base/sha256.h"
#include "base/text.h"
#include "detection/grid.h"
#include "report/mesh_figures.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace morvex {
namespace {

using Json = nlohmann::ordered_json;

// Figures to a millionth: enough for px and degrees, and short in the file.
double rounded(double value) { return std::isfinite(value) ? std::round(value * 1e6) / 1e6 : 0.0; }

// Gives the option its JSON type back from the text it is held as: "11" of a whole-number kind
// becomes the number 11, and the text of a kind not listed stays a string.
Json optionValue(const OptionValue &value)
{
    switch (value.definition->kind) {
    case ValueKind::Whole:
    // stoll throws on text that does not start with a number or is out of range, so this relies on
    // the option having been checked before.
    case ValueKind::Spacing: return std::stoll(value.text);
    // strtod, not stod: stod throws on a tiny value (1e-320) that the option check accepted.
    case ValueKind::Decimal: return std::strtod(value.text.c_str(), nullptr);
    // Any text other than exactly "true" is recorded as false.
    case ValueKind::Flag: return value.text == "true";
    default: return value.text;
    }
}

// The default branch names whatever the cases above do not, so a cause added to the enum is
// recorded as "threshold" until it has a case here. The two functions below work the same way.
const char *causeName(MissedBecause cause)
{
    switch (cause) {
    case MissedBecause::BrightnessChange: return "brightness change";
    case MissedBecause::LowContrast: return "low contrast";
    default: return "threshold";
    }
}

// These words go into the record as the warning's code, next to the free text, so a reader can
// tell kinds of warning apart without parsing the message.
const char *warningCode(MeshWarning::Kind kind)
{
    switch (kind) {
    case MeshWarning::Kind::SuspectDot: return "suspect_dot";
    case MeshWarning::Kind::SuspectDots: return "suspect_dots";
    case MeshWarning::Kind::Spacing: return "spacing";
    case MeshWarning::Kind::FarOutsideDots: return "far_outside_dots";
    default: return "nodes_outside_display";
    }
}

const char *markerName(MarkerState state)
{
    switch (state) {
    case MarkerState::Found: return "found";
    case MarkerState::Partial: return "partial";
    default: return "none";
    }
}

// The marker once the grid was ordered, and how the image shows the display once that was known.
Json orientationRecord(const GridFinding &f)
{
    // Null means the marker was never looked at, which differs from an object whose marker is
    // "none".
    if (!f.markerRead)
        return nullptr;
    Json larger = Json::array();
    for (const Point &p : f.marker.largerAt)
        larger.push_back(Json{{"x", rounded(p.x)}, {"y", rounded(p.y)}});
    // The three orientation fields start as null and are filled together below, so the object has
    // the same keys whether or not the orientation was settled.
    Json o{{"marker", markerName(f.marker.state)}, {"larger_dots", larger}, {"turn_deg", nullptr},
           {"mirrored", nullptr}, {"from", nullptr}};
    if (f.orientation) {
        o["turn_deg"] = f.orientation->turn;
        o["mirrored"] = f.orientation->mirrored;
        o["from"] = f.orientationFrom;
    }
    return o;
}

Json dotAt(const DotFigure &dot) { return Json{{"row", dot.row}, {"col", dot.col}}; }

} // namespace

// The order of the keys here is their order in the file, because ordered_json keeps insertion
// order.
RunRecord::RunRecord(const std::string &version, const std::string &mode, const std::vector<OptionValue> &options)
{
    const Json given = recordOptions(options);
    // Until finish() is called the record says ok is false with a null exit code, so an unfinished
    // run cannot read as a success. The keys "serial", "photos", "scatter", "uncertainty" and
    // "tolerance" are not laid out here: they exist only once their methods have run.
    json_ = Json{{"format", kRecordFormat},
                 {"format_version", kRecordVersion},
                 {"tool", {{"name", "MorvexCLi"}, {"version", version}}},
                 {"date", utcNow()},
                 {"result", {{"ok", false}, {"exit_code", nullptr}, {"error", nullptr}}},
                 {"mode", mode},
                 {"options", given},
                 {"inputs", Json::array()},
                 {"camera", nullptr},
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
                      const GrayImage &image, const ImageFacts &facts)
{
    // The size and hash are taken from the file at the path, while the width and height below come
    // from the image that was passed in.
    const FileDigest digest = digestFile(path);
    // Appends one entry per call, in call order. An EXIF orientation of 0 is recorded as null.
    json_["inputs"].push_back(Json{{"role", role},
                                   {"option", option},
                                   {"path", path},
                                   {"bytes", digest.bytes},
                                   {"sha256", digest.sha256},
                                   {"width", image.width},
                                   {"height", image.height},
                                   {"exif_orientation", facts.exifOrientation ? Json(facts.exifOrientation) : Json()}});
}

void RunRecord::camera(const UsedProfile &used, double movedRmsPx, double movedMaxPx)
{
    const CameraProfile &p = used.profile;
    // Only the first lens.count coefficients are listed. They and the intrinsics are stored
    // unrounded, since six decimals could wipe out a small coefficient: 0.0000004 would become 0.
    Json coefficients = Json::array();
    for (int c = 0; c < p.lens.count; ++c)
        coefficients.push_back(p.lens[c]);
    // A profile without a reprojection error gets null for it, which keeps it apart from an error
    // of 0.
    json_["camera"] = Json{{"path", used.source.path},
                           {"from", used.source.from},
                           {"bytes", used.digest.bytes},
                           {"sha256", used.digest.sha256},
                           {"image_width", p.imageWidth},
                           {"image_height", p.imageHeight},
                           {"fx", p.intrinsics.fx},
                           {"fy", p.intrinsics.fy},
                           {"cx", p.intrinsics.cx},
                           {"cy", p.intrinsics.cy},
                           {"skew", p.intrinsics.skew},
                           {"distortion_coefficients", coefficients},
                           {"avg_reprojection_error", p.reprojectionErrorPx ? Json(*p.reprojectionErrorPx) : Json()},
                           {"dots_moved_rms_px", rounded(movedRmsPx)},
                           {"dots_moved_max_px", rounded(movedMaxPx)}};
}

void RunRecord::detection(const std::string &image, GridShape shape, const GridFinding &finding)
{
    const DetectResult &d = finding.detection;
    // Stays an empty array when the grid was not ordered, so the key is present either way.
    Json recovered = Json::array();
    if (finding.grid)
        for (const RecoveredDot &r : finding.grid->recovered)
            recovered.push_back(Json{{"row", r.row},
                                     {"col", r.col},
                                     {"x", rounded(r.centre.x)},
                                     {"y", rounded(r.centre.y)},
                                     {"cause", causeName(r.cause)}});
    // "outside_grid" is null when there is no grid and 0 when there is one with no dot left over.
    // "other_blobs" adds up the three grounds for rejection: 3 by shape, 1 by size and 2 too faint
    // give 6.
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
        {"orientation", orientationRecord(finding)},
        {"seconds", rounded(finding.seconds)}});
}

// Assigns each section as a whole, so a second call replaces the figures of the first, along with
// anything added to those sections in between.
void RunRecord::calibration(const CalibrationFigures &figures, const MeshFile &mesh)
{
    json_["fit"] = Json{{"scale", rounded(figures.scale)},
                        {"rotation_deg", rounded(figures.rotationDeg)},
                        {"anisotropy_percent", rounded(figures.anisotropyPercent)},
                        {"similarity_rms_px", rounded(figures.similarityRmsPx)},
                        {"display_grid_rms_px", rounded(figures.displayGridRmsPx)},
                        {"model_degree", figures.modelDegree},
                        {"continuation", figures.continuation},
                        {"smoothing", rounded(figures.smoothing)},
                        {"fit_rms_px", rounded(figures.fitRmsPx)},
                        {"fit_max_px", rounded(figures.fitMaxPx)}};
    const DotStatistic &d = figures.distortion;
    // A negative worst index means there is no worst dot. It is tested before it indexes
    // figures.dots, and "max_at" is then null.
    json_["distortion"] = Json{{"mean_px", rounded(d.mean)},
                               {"rms_px", rounded(d.rms)},
                               {"max_px", rounded(d.max)},
                               {"max_at", d.worst >= 0 ? dotAt(figures.dots[d.worst]) : Json()}};
    // Only flagged dots are listed, so an empty array says that none was.
    Json flagged = Json::array();
    for (const DotFigure &dot : figures.dots)
        if (dot.flagged)
            flagged.push_back(Json{{"row", dot.row},
                                   {"col", dot.col},
                                   {"residual_px", rounded(dot.residualPx)},
                                   {"level_px", rounded(dot.levelPx)},
                                   {"isolated", dot.isolated},
                                   {"corner", dot.corner}});
    json_["residuals"] = Json{{"centre_noise_px", rounded(figures.centreNoisePx)},
                              {"rms_px", rounded(figures.residualRmsPx)},
                              {"typical_px", rounded(figures.residualTypicalPx)},
                              {"max_px", rounded(figures.residualMaxPx)},
                              {"max_at", figures.residualWorst >= 0 ? dotAt(figures.dots[figures.residualWorst]) : Json()},
                              {"flagged", flagged}};
    // The worst node's row and column are written less 1: row 5, column 1 is recorded as row 4,
    // column 0.
    const MeshUncertainty &u = figures.uncertainty;
    // The key "uncertainty" is set on both branches, and uncertaintyFromScatter() later tells them
    // apart by type.
    if (!u.nodes.empty())
        json_["uncertainty"] = Json{{"centre_noise_photo_px", rounded(u.noisePhotoPx)},
                                    {"nodes_rms_px", rounded(u.rmsPx)},
                                    {"worst_px", rounded(u.worstPx)},
                                    {"worst_at", Json{{"row", u.worstRow - 1}, {"col", u.worstCol - 1}}},
                                    {"inside_rms_px", rounded(u.insideRmsPx)},
                                    {"near_rms_px", rounded(u.nearRmsPx)}};
    else
        json_["uncertainty"] = nullptr; // too few dots to measure their centre noise
    // The path, size and hash stay null until meshFile() fills them in; calling this after
    // meshFile() would clear them again. The map's name depends on the lowest bit of the flags
    // alone: 1 and 3 give "anti-distortion", 0 and 2 give "distortion".
    json_["mesh"] = Json{{"path", nullptr},
                         {"bytes", nullptr},
                         {"sha256", nullptr},
                         {"map", (mesh.flags & 1u) ? "anti-distortion" : "distortion"},
                         {"cols", mesh.cols},
                         {"rows", mesh.rows},
                         {"nodes_outside_display", figures.nodesOutside}};
}

// The paths and the set's photos are matched by index, so there must be at least as many paths as
// photos, in the same order.
void RunRecord::photos(const std::vector<std::string> &paths, const PhotoSet &set)
{
    const int cols = set.centres.cols;
    Json list = Json::array();
    for (std::size_t p = 0; p < set.photos.size(); ++p) {
        const PhotoAgreement &a = set.photos[p];
        Json dots = Json::array();
        for (const DotOff &d : a.dotsLeftOut)
            dots.push_back(Json{{"row", d.row}, {"col", d.col}, {"offset_px", rounded(d.offsetPx)}});
        // "left_out" has three outcomes: null for a photo that was used, "off" for one whose grid
        // was found but which was not kept, and "no grid" otherwise. The offsets are null without
        // a grid, since there was nothing to measure.
        list.push_back(Json{{"path", paths[p]},
                            {"used", a.kept},
                            {"left_out", a.kept ? Json() : Json(a.found ? "off" : "no grid")},
                            {"median_offset_px", a.found ? Json(rounded(a.medianOffsetPx)) : Json()},
                            {"rms_offset_px", a.found ? Json(rounded(a.rmsOffsetPx)) : Json()},
                            {"max_offset_px", a.found ? Json(rounded(a.maxOffsetPx)) : Json()},
                            {"max_at", a.found ? Json{{"row", a.maxRow}, {"col", a.maxCol}} : Json()},
                            {"dots_left_out", dots}});
    }
    // The dot's index counts along the rows, so with 11 columns dot 25 is row 25 / 11 = 2, column
    // 25 % 11 = 3. The column count must not be 0.
    const int worst = static_cast<int>(set.worstDot);
    // With no scatter figures the maximum is written as 0, and the test for that comes before the
    // list is indexed.
    const Json scatter{{"photos_given", set.photos.size()},
                       {"photos_combined", set.kept},
                       {"combination", "mean"},
                       {"centre_noise_px", rounded(set.noisePx)},
                       {"centre_noise_from", set.noiseFromDotCheck ? "dot check" : "photo spread"},
                       {"rms_px", rounded(set.scatterRmsPx)},
                       {"max_px", rounded(set.scatterPx.empty() ? 0.0 : set.scatterPx[set.worstDot])},
                       {"max_at", Json{{"row", worst / cols}, {"col", worst % cols}}},
                       {"floor_px", rounded(set.floorPx)}};
    // The two sections land directly behind "detection", so the file reads detection, photos,
    // scatter, fit.
    insertAfter("detection", {{"photos", list}, {"scatter", scatter}});
}

void RunRecord::uncertaintyFromScatter(const PhotoSet &set, const CombinedNoise &noise)
{
    // Adds to the section calibration() wrote, so it has to follow that call. When calibration()
    // left null for want of figures, there is nothing to qualify and the null stays.
    if (json_["uncertainty"].is_object()) {
        json_["uncertainty"]["noise_from"] = "photo scatter";
        json_["uncertainty"]["photos_combined"] = set.kept;
        json_["uncertainty"]["scatter_median_photo_px"] = rounded(noise.scatterMedianPx);
        json_["uncertainty"]["combined_centre_noise_photo_px"] = rounded(noise.checkedPx);
        json_["uncertainty"]["dots_at_combined_centre_noise"] = noise.raised;
    }
}

// Hashes the bytes held in memory, not the file read back, so the caller must pass exactly what is
// written to the path. Call it after calibration(), which resets these fields.
void RunRecord::meshFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    json_["mesh"]["path"] = path;
    json_["mesh"]["bytes"] = bytes.size();
    json_["mesh"]["sha256"] = hash.hexDigest();
}

// One path per kind: a second output of the same kind replaces the first.
void RunRecord::output(const std::string &kind, const std::string &path) { json_["outputs"][kind] = path; }

void RunRecord::warn(const RecordWarning &warning)
{
    json_["warnings"].push_back(Json{{"code", warning.code}, {"message", warning.message}});
}

// Placed next to the mode, near the head of the file, where a plain assignment would put it last.
void RunRecord::serial(const std::string &serial) { insertAfter("mode", {{"serial", serial}}); }

// ordered_json adds a new key at the end, so putting one in the middle means copying the whole
// object. If the key to follow is absent, the fields are dropped without an error. Each field is
// meant to be inserted once: on a second insertion the copy loop meets the old entry further on
// and writes its value over the new one.
void RunRecord::insertAfter(const std::string &after, const std::vector<std::pair<std::string, Json>> &fields)
{
    Json json;
    for (auto &[key, value] : json_.items()) {
        json[key] = value;
        if (key == after)
            for (const auto &[name, field] : fields)
                json[name] = field;
    }
    json_ = json;
}

// The verdict is stored as it comes, without rounding, and a new key goes behind those already
// present.
void RunRecord::tolerance(const Json &verdict) { json_["tolerance"] = verdict; }

// Timing the same step again replaces its earlier figure; times are not added up.
void RunRecord::timing(const std::string &step, double seconds) { json_["timings_s"][step] = rounded(seconds); }

// Replaces the whole result from the constructor. An empty error text becomes null, and "ok"
// follows from the code alone, whatever the text says.
void RunRecord::finish(ExitCode code, const std::string &error)
{
    json_["result"] = Json{{"ok", code == ExitCode::Ok},
                           {"exit_code", static_cast<int>(code)},
                           {"error", error.empty() ? Json() : Json(error)}};
}

// Leaves the record unchanged, so it can be taken at any stage. Lines are indented by two spaces,
// and the false keeps non-ASCII letters as they are instead of escaping them.
std::string RunRecord::text() const
{
    // Paths and messages are UTF-8 already; anything else is replaced rather than refused.
    return json_.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// The hint is joined on with nothing in between, so it has to bring its own space or punctuation;
// an empty one leaves the warning's text as it is.
RecordWarning recordWarning(const MeshWarning &warning, const std::string &hint)
{
    return {warningCode(warning.kind), warning.text + hint};
}

// An option marked as listed is always an array, even with one value: 3 and then 5 give [3] and
// then [3, 5]. For any other option a later value replaces an earlier one. The keys follow the
// order of first appearance.
Json recordOptions(const std::vector<OptionValue> &options)
{
    Json given = Json::object();
    for (const OptionValue &value : options) {
        const std::string &name = value.definition->name;
        if (!value.listed)
            given[name] = optionValue(value);
        else if (given.contains(name))
            given[name].push_back(optionValue(value));
        else
            given[name] = Json::array({optionValue(value)});
    }
    return given;
}

// Lets other code round as the record does, so that figures shown elsewhere can match it:
// 0.12345678 gives 0.123457. Infinity and NaN give 0, as JSON has no number for them.
double recordFigure(double value) { return rounded(value); }

std::string utcNow()
{
    const std::time_t now = std::time(nullptr);
    // Starts empty, so a failed conversion yields an empty string. The formatted time takes 20
    // characters plus the terminator, which fits in 32 bytes.
    char text[32] = "";
    // gmtime's own buffer is shared by every thread: batch runs units side by side.
    std::tm utc{};
#ifdef _WIN32
    // The two platforms differ in both argument order and result: gmtime_s takes the target first
    // and returns 0 on success, while gmtime_r takes the time first and returns a null pointer on
    // failure.
    const bool ok = gmtime_s(&utc, &now) == 0;
#else
    const bool ok = gmtime_r(&now, &utc) != nullptr;
#endif
    if (ok)
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace morvex
