// A camera profile: the camera model of one camera and lens (lens.h), the photo size it belongs
// to and how well it was calibrated, in the YAML layout OpenCV's FileStorage writes for
// calibrateCamera's results, so that a profile OpenCV made loads as it is and ours load in OpenCV:
//
//   %YAML:1.0
//   ---
//   image_width: 4000
//   image_height: 3000
//   camera_matrix: !!opencv-matrix
//      rows: 3
//      cols: 3
//      dt: d
//      data: [ fx, 0., cx, 0., fy, cy, 0., 0., 1. ]
//   distortion_coefficients: !!opencv-matrix
//      rows: 1
//      cols: 5
//      dt: d
//      data: [ k1, k2, p1, p2, k3 ]
//   avg_reprojection_error: 0.02
//
// The reader takes these keys in any order, among any others (OpenCV's calibration sample adds
// calibration_time, flags, per-view errors, extrinsics, image points), matrices in block or flow
// style, with or without the !!opencv-matrix tag (ROS's camera files leave it out), data of type
// d or f, 4, 5, 8, 12 or 14 coefficients as a row or a column. It reads the part of YAML that
// OpenCV writes (block and flow mappings and sequences, plain and quoted scalars, tags, comments)
// and refuses the rest (anchors, aliases, block scalars) with the line it is on.
#pragma once

#include "camera/lens.h"

#include <optional>
#include <string>
#include <vector>

namespace morvex {

struct CameraProfile {
    int imageWidth = 0; // the photo size the camera model belongs to, px
    int imageHeight = 0;
    Intrinsics intrinsics;
    LensCoefficients lens;
    std::optional<double> reprojectionErrorPx; // avg_reprojection_error: the calibration's RMS

    CameraModel model() const { return CameraModel(intrinsics, lens); }
};

// What our calibration adds to a profile; OpenCV reads past it.
struct ProfileExtras {
    std::string calibrationTime;            // calibration_time, as OpenCV's sample writes it
    int photos = 0;                         // nr_of_frames
    std::vector<double> perPhotoErrorsPx;   // per_view_reprojection_errors
    // std_deviations_intrinsics in calibrateCameraExtended's order: fx fy cx cy k1 k2 p1 p2 k3 k4
    // k5 k6 s1 s2 s3 s4 tau_x tau_y (0 for what was not fitted); empty: not written.
    std::vector<double> standardErrors;
};

// Profiles are small; anything larger is not one.
constexpr std::size_t kMaxProfileBytes = std::size_t(16) << 20;

// Reads a profile from its text; `name` names it in messages ("camera profile 'cam.yml'").
// Throws ToolError(Input) with one line naming what is wrong (and the line, where there is one):
// not the layout, a key missing, a matrix of the wrong shape, a value that is not a finite number,
// a focal length that is not positive, an image size out of range, tilted-sensor terms.
CameraProfile parseProfile(const std::string &text, const std::string &name);

// Reads the file; throws ToolError(Input) naming it when it cannot be read or parsed.
CameraProfile readProfile(const std::string &path);

// The profile in OpenCV's layout, numbers to 17 significant digits (read back exactly).
std::string profileText(const CameraProfile &profile, const ProfileExtras &extras = {});

// Photo sizes a profile may hold, as the image reader takes photos.
constexpr int kMaxProfileSide = 20000;

} // namespace morvex
