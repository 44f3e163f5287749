// The closed-form start of a camera calibration (calibrate.h): each photo's homography, the
// intrinsics from them (Zhang's closed form with skew 0, or OpenCV's guess when that is not a
// camera), each photo's pose from its homography; and the rotations they are written with.
#pragma once

#include "camera/calibrate.h"

#include <Eigen/Core>

#include <optional>
#include <string>
#include <vector>

namespace morvex {

// "photo 3": a photo by its place among the views, counted from 1.
std::string photoName(std::size_t view);

// The homography taking a view's target points to its photo points. Throws ToolError(Detection)
// naming the photo when it has under 4 dots or they lie on a line.
Eigen::Matrix3d fitHomography(const CalibrationView &view, std::size_t index);

// Zhang's closed form with zero skew; empty when the solution is not a camera's.
std::optional<Intrinsics> zhangIntrinsics(const std::vector<Eigen::Matrix3d> &homographies, int width, int height);

// OpenCV's start: the principal point in the middle, the focal lengths from the homographies'
// orthogonality; a normal lens (0.75 times the larger side) if even that fails.
Intrinsics guessedIntrinsics(const std::vector<Eigen::Matrix3d> &homographies, int width, int height);

// A photo's pose from its homography: the nearest rotation to K^-1 H's first two columns, the
// target in front of the camera.
ViewFit poseFromHomography(const Eigen::Matrix3d &h, const Intrinsics &k);

// Rotation vector (Rodrigues) and matrix.
Eigen::Vector3d rodrigues(const Eigen::Matrix3d &r);
Eigen::Matrix3d rotation(const Eigen::Vector3d &v);

} // namespace morvex
