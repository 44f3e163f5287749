// The picture of a camera calibration (SVG, see vector_field.h): the photo's frame with the lens
// found drawn as arrows (how far it moves each point from where a lens-free camera would see it),
// every photo's target outlined and its dots marked (how well the photos cover the frame), the
// photo that does not fit the others in red, and the profile's figures beside it.
#pragma once

#include "camera/calibrate.h"

#include <string>
#include <vector>

namespace morvex {

// `views` and `names` (file names) are the photos calibrated from, in the calibration's order; `cols` x `rows`
// their dots, row-major; `warnings` as checkCalibration gave them.
std::string cameraPicture(const CameraCalibration &calibration, const std::vector<CalibrationView> &views,
                          const std::vector<std::string> &names, int cols, int rows,
                          const std::vector<CalibrationWarning> &warnings, const std::string &profileName);

// "k1 -0.12003 +- 0.00021": a figure with its standard error, as the log and the picture show it.
std::string withError(const std::string &name, double value, double error, int significant = 6);

} // namespace morvex
