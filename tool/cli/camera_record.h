// camera's record of a run: what it was given (options, photos with their SHA-256), what each
// photo showed and how well it fits, the camera found with its standard errors, what the photos
// leave open, what was written. Written beside the profile as <profile>.json; docs/report.md
// describes every field.
#pragma once

#include "base/errors.h"
#include "camera/calibrate.h"
#include "cli/command_steps.h"
#include "cli/options.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace morvex {

constexpr const char *kCameraRecordFormat = "MorvexCLi camera record";
constexpr int kCameraRecordVersion = 1;

class CameraRecord {
public:
    CameraRecord(const std::string &version, const std::vector<OptionValue> &options);

    void target(GridShape shape, double pitchX, double pitchY, const std::string &unit);
    // A photo read: its file and size; whether its grid was found (and the message when not).
    void photo(const std::string &path, const GrayImage &image, const GridFinding &finding);
    // The camera found; `used` are the indices of the photos calibrated from, in its views' order.
    void calibration(const CameraCalibration &calibration, const std::vector<std::size_t> &used, GridShape shape,
                     const std::vector<CalibrationView> &views);
    void profileFile(const std::string &path, const std::vector<unsigned char> &bytes);
    void output(const std::string &kind, const std::string &path);
    void warn(const std::string &code, const std::string &message);
    void timing(const std::string &step, double seconds);
    void finish(ExitCode code, const std::string &error = "");

    std::string text() const; // indented, ending in a newline

private:
    nlohmann::ordered_json json_;
};

// The warning's fixed word for the record: "face_on", "corners_uncovered", "uncertain", "misfit".
const char *warningCode(CalibrationWarning::Kind kind);

} // namespace morvex
