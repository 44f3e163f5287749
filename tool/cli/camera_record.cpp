/*
 * Builds one JSON document in memory, section by section, and renders it as text. The constructor
 * lays down the full set of top-level keys with null, empty or not-ok values, so a run that stops
 * early still gives a record of the same layout. Photos are appended in the order they are
 * reported, and the calibration step then finds their entries by index, so it has to come after
 * them. The closing step replaces the result, and rendering writes whatever has been filled in by
 * then.
 */
#include "cli/camera_record.h"

#include "base/sha256.h"
#include "cli/report_json.h"

#include <cmath>

namespace morvex {
namespace {

using Json = nlohmann::ordered_json;

// A standard error: a number, or null for what the photos do not determine.
Json errorFigure(double value) { return std::isfinite(value) ? Json(recordFigure(value)) : Json(); }

Json point(Point p) { return Json{{"x", recordFigure(p.x)}, {"y", recordFigure(p.y)}}; }

} // namespace

const char *warningCode(CalibrationWarning::Kind kind)
{
    switch (kind) {
    case CalibrationWarning::Kind::FaceOn: return "face_on";
    case CalibrationWarning::Kind::CornersUncovered: return "corners_uncovered";
    case CalibrationWarning::Kind::Uncertain: return "uncertain";
    case CalibrationWarning::Kind::Misfit: return "misfit";
    }
    // Reached only by a value outside the four enumerators; it keeps the function from running off
    // its end.
    return "misfit";
}

CameraRecord::CameraRecord(const std::string &version, const std::vector<OptionValue> &options)
{
    // The JSON type keeps insertion order, so the order here is the order in the file, and a later
    // assignment to a key leaves it in its place. A result with "ok" false and a null exit code
    // means that finish() was not called.
    json_ = Json{{"format", kCameraRecordFormat},
                 {"format_version", kCameraRecordVersion},
                 {"tool", {{"name", "MorvexCLi"}, {"version", version}}},
                 {"date", utcNow()},
                 {"result", {{"ok", false}, {"exit_code", nullptr}, {"error", nullptr}}},
                 {"options", recordOptions(options)},
                 {"target", nullptr},
                 {"photos", Json::array()},
                 {"camera", nullptr},
                 {"uncertainty", nullptr},
                 {"coverage", nullptr},
                 {"profile", nullptr},
                 {"outputs", Json::object()},
                 {"warnings", Json::array()},
                 {"timings_s", Json::object()}};
}

void CameraRecord::target(GridShape shape, double pitchX, double pitchY, const std::string &unit)
{
    json_["target"] = Json{{"cols", shape.cols}, {"rows", shape.rows}, {"pitch_x", pitchX}, {"pitch_y", pitchY}, {"unit", unit}};
}

void CameraRecord::photo(const std::string &path, const GrayImage &image, const GridFinding &finding)
{
    // Size and hash are those of the file at `path`; width and height below are those of the image
    // passed in.
    const FileDigest digest = digestFile(path);
    // The entry's position in the array is the index that calibration() takes in `used`. The fit's
    // fields start as null and stay so for a photo the calibration leaves out.
    json_["photos"].push_back(Json{{"path", path},
                                   {"bytes", digest.bytes},
                                   {"sha256", digest.sha256},
                                   {"width", image.width},
                                   {"height", image.height},
                                   {"dots_found", finding.detection.dots.size()},
                                   {"used", finding.grid.has_value()},
                                   {"error", finding.grid ? Json() : Json(finding.failure)},
                                   {"rms_px", nullptr},
                                   {"max_px", nullptr},
                                   {"max_at", nullptr},
                                   {"tilt_deg", nullptr},
                                   {"rotation", nullptr},
                                   {"translation", nullptr}});
}

void CameraRecord::calibration(const CameraCalibration &calibration, const std::vector<std::size_t> &used,
                               GridShape shape, const std::vector<CalibrationView> &views)
{
    // View v belongs to photo used[v]: with used = {0, 2}, the second view's figures go to
    // photos[2], and photos[1] keeps its nulls. The loop ends with the shorter of the two lists.
    for (std::size_t v = 0; v < used.size() && v < calibration.views.size(); ++v) {
        // The index must be that of a recorded photo: on an index past the end, the library would
        // lengthen the array with nulls.
        Json &photo = json_["photos"][used[v]];
        const ViewFit &fit = calibration.views[v];
        photo["rms_px"] = recordFigure(fit.rmsPx);
        photo["max_px"] = recordFigure(fit.maxPx);
        // worstDot counts dots row by row: 25 in a grid of 11 columns is row 2, column 3, both
        // from 0. A negative value leaves "max_at" null, and the test of cols guards the division.
        if (fit.worstDot >= 0 && shape.cols > 0)
            photo["max_at"] = Json{{"row", fit.worstDot / shape.cols}, {"col", fit.worstDot % shape.cols}};
        photo["tilt_deg"] = recordFigure(fit.tiltDeg);
        photo["rotation"] = Json::array({recordFigure(fit.rotation.x()), recordFigure(fit.rotation.y()), recordFigure(fit.rotation.z())});
        photo["translation"] = Json::array(
            {recordFigure(fit.translation.x()), recordFigure(fit.translation.y()), recordFigure(fit.translation.z())});
    }
    const CameraProfile &p = calibration.profile;
    // The first four errors belong to fx, fy, cx and cy; those of the lens coefficients follow
    // from index 4.
    const auto &e = calibration.standardErrors;
    Json coefficients = Json::array(), errors = Json::object();
    for (int c = 0; c < p.lens.count; ++c)
        coefficients.push_back(p.lens[c]);
    const char *const camera[] = {"fx", "fy", "cx", "cy"};
    for (std::size_t i = 0; i < 4; ++i)
        errors[camera[i]] = errorFigure(e[i]);
    // An error of exactly 0 is left out, whereas one that is not finite is kept as null. The bound
    // of 12 ends the reading at e[15].
    for (int c = 0; c < p.lens.count && c < 12; ++c)
        if (e[4 + static_cast<std::size_t>(c)] != 0.0)
            errors[coefficientName(c)] = errorFigure(e[4 + static_cast<std::size_t>(c)]);
    std::size_t dots = 0;
    for (const CalibrationView &v : views)
        dots += v.photo.size();
    json_["camera"] = Json{{"image_width", p.imageWidth},
                           {"image_height", p.imageHeight},
                           {"fx", p.intrinsics.fx},
                           {"fy", p.intrinsics.fy},
                           {"cx", p.intrinsics.cx},
                           {"cy", p.intrinsics.cy},
                           {"distortion_coefficients", coefficients},
                           {"standard_errors", errors},
                           {"rms_px", recordFigure(calibration.rmsPx)},
                           {"photos", views.size()},
                           {"dots", dots},
                           {"iterations", calibration.iterations},
                           {"closed_form_start", calibration.closedFormStart}};
    json_["uncertainty"] = Json{{"rms_px", errorFigure(calibration.uncertaintyRmsPx)},
                                {"max_px", errorFigure(calibration.uncertaintyMaxPx)},
                                {"max_at", point(calibration.uncertaintyWorst)}};
    // The four values run clockwise from the top left corner, so bottom right comes before bottom
    // left.
    const std::array<double, 4> reach = cornerReach(views, p.imageWidth, p.imageHeight);
    json_["coverage"] = Json{{"corner_reach", Json{{"top_left", recordFigure(reach[0])},
                                                    {"top_right", recordFigure(reach[1])},
                                                    {"bottom_right", recordFigure(reach[2])},
                                                    {"bottom_left", recordFigure(reach[3])}}}};
}

void CameraRecord::profileFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    // Hashes the bytes handed in and does not open `path`, so the file need not be on disk yet.
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    json_["profile"] = Json{{"path", path}, {"bytes", bytes.size()}, {"sha256", hash.hexDigest()}};
}

// A second call with the same kind replaces the path, whereas warn() adds an entry at each call.
void CameraRecord::output(const std::string &kind, const std::string &path) { json_["outputs"][kind] = path; }

void CameraRecord::warn(const std::string &code, const std::string &message)
{
    json_["warnings"].push_back(Json{{"code", code}, {"message", message}});
}

void CameraRecord::timing(const std::string &step, double seconds) { json_["timings_s"][step] = recordFigure(seconds); }

// Replaces the whole result, so the last call counts; an empty message is recorded as null.
void CameraRecord::finish(ExitCode code, const std::string &error)
{
    json_["result"] = Json{{"ok", code == ExitCode::Ok},
                           {"exit_code", static_cast<int>(code)},
                           {"error", error.empty() ? Json() : Json(error)}};
}

std::string CameraRecord::text() const
{
    // With `replace`, bytes that are not valid UTF-8, as a path may hold, become the replacement
    // character; the library's default would throw and lose the record. Other non-ASCII text is
    // written unescaped.
    return json_.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace morvex
