/*
 * Turns a finished calibration into warnings about what its photos fail to settle. It computes no
 * fit of its own: tilts, RMS errors and the lens uncertainty are read from the calibration, while
 * the reach into the corners is measured afresh from the dots found in the photos. The four checks
 * are independent and append to one list in a fixed order, so an empty list means that none of the
 * limits was crossed.
 */
#include "camera/calibrate.h"

#include "base/text.h"
#include "camera/closed_form.h"

#include <algorithm>
#include <cmath>

namespace morvex {

std::array<double, 4> cornerReach(const std::vector<CalibrationView> &views, int width, int height)
{
    // Starts at zero, so a corner whose quadrant holds no dot reports 0.
    std::array<double, 4> reach{};
    const double cx = 0.5 * (width - 1), cy = 0.5 * (height - 1);
    for (const CalibrationView &view : views)
        for (const Point &p : view.photo) {
            // In a 1920 x 1080 frame a dot at (1823.5, 215.5) gives dx = 0.9 and dy = -0.6, so it
            // reaches 0.6 into the top right corner.
            const double dx = (p.x - cx) / (0.5 * width), dy = (p.y - cy) / (0.5 * height);
            // y grows downwards, so a negative dy is the top half. The numbering must stay in step
            // with the labels in checkCalibration.
            const std::size_t corner = dy < 0 ? (dx < 0 ? 0 : 1) : (dx < 0 ? 3 : 2);
            reach[corner] = std::max(reach[corner], std::min(std::abs(dx), std::abs(dy)));
        }
    return reach;
}

// Entry v of names must belong to entry v of calibration.views; where names is too short,
// photoName supplies the name.
std::vector<CalibrationWarning> checkCalibration(const CameraCalibration &calibration,
                                                 const std::vector<CalibrationView> &views,
                                                 const std::vector<std::string> &names)
{
    std::vector<CalibrationWarning> warnings;
    double tilt = 0.0;
    for (const ViewFit &v : calibration.views)
        tilt = std::max(tilt, v.tiltDeg);
    // Only the largest tilt counts, so a single photo at 15 degrees or more silences this warning.
    if (tilt < kFaceOnDeg)
        warnings.push_back({CalibrationWarning::Kind::FaceOn,
                            "every photo is nearly face-on (the most tilted by " + fixed(tilt, 1) +
                                " deg): they say little about the focal length and the lens; tilt the target by "
                                "20 to 45 degrees in several photos, about both its axes",
                            -1, tilt});

    const std::array<double, 4> reach =
        cornerReach(views, calibration.profile.imageWidth, calibration.profile.imageHeight);
    const char *const corners[] = {"top left", "top right", "bottom right", "bottom left"};
    std::vector<std::string> uncovered;
    // Ends as the reach of the worst corner, which becomes the warning's value.
    double least = 1.0;
    for (std::size_t c = 0; c < reach.size(); ++c)
        if (reach[c] < kCornerReach) {
            uncovered.push_back(std::string(corners[c]) + " " + fixed(100.0 * reach[c], 0) + " %");
            least = std::min(least, reach[c]);
        }
    if (!uncovered.empty()) {
        std::string list;
        for (std::size_t i = 0; i < uncovered.size(); ++i)
            list += (i == 0 ? "" : ", ") + uncovered[i];
        warnings.push_back({CalibrationWarning::Kind::CornersUncovered,
                            "no photo's dots reach into " + std::string(uncovered.size() == 1 ? "a corner" : "the corners") +
                                " of the frame (" + list + " of the way, " + fixed(100.0 * kCornerReach, 0) +
                                " % wanted): the lens is extrapolated there; take photos with the target in the "
                                "corners",
                            -1, least});
    }

    // Written as a negated <= so that a NaN uncertainty warns too, as an infinite one does; both
    // print as "any amount".
    if (!(calibration.uncertaintyMaxPx <= kUncertainPx))
        warnings.push_back({CalibrationWarning::Kind::Uncertain,
                            "the photos leave the lens uncertain: an undistorted position may be off by " +
                                (std::isfinite(calibration.uncertaintyMaxPx) ? fixed(calibration.uncertaintyMaxPx, 3) + " px"
                                                                             : std::string("any amount")) +
                                " (one standard error) at " + pointText(calibration.uncertaintyWorst, 0) +
                                ", more than " + general(kUncertainPx) + " px; more photos, tilted and reaching the "
                                "corners, pin it down",
                            -1, calibration.uncertaintyMaxPx});

    std::vector<double> errors;
    for (const ViewFit &v : calibration.views)
        errors.push_back(v.rmsPx);
    // Each photo is judged against the median of the rest, so its own error cannot raise the bar
    // it has to pass. With RMS 0.1, 0.1 and 0.5 px, the third faces a median of 0.1 and is
    // reported.
    for (std::size_t v = 0; v < errors.size(); ++v) {
        std::vector<double> others;
        for (std::size_t w = 0; w < errors.size(); ++w)
            if (w != v)
                others.push_back(errors[w]);
        // Partial sorting is enough to put the median in place; for an even count it is the upper
        // of the two middle values.
        std::nth_element(others.begin(), others.begin() + others.size() / 2, others.end());
        const double median = others.empty() ? 0.0 : others[others.size() / 2];
        // The absolute floor keeps very good sets quiet: 0.06 px against a median of 0.01 px is
        // six times as much, yet not reported.
        if (errors[v] > kMisfitRatio * median && errors[v] > kMisfitPx)
            warnings.push_back({CalibrationWarning::Kind::Misfit,
                                (v < names.size() ? names[v] : photoName(v)) + " does not fit the others: RMS " +
                                    fixed(errors[v], 3) + " px against their median " + fixed(median, 3) +
                                    " px (the target moved or bent while it was taken, or its dots were misread); "
                                    "leave it out and calibrate again",
                                static_cast<int>(v), errors[v]});
    }
    return warnings;
}

} // namespace morvex
