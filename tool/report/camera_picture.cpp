/*
 * Builds one annotated picture of a finished camera calibration by filling a single VectorField in
 * stages and handing it to drawVectorField at the end. The lens arrows go in first, then the dots
 * and target outlines, then the text lines. Photos are matched by index throughout: view v, name
 * v, misfit flag v and calibration.views[v] belong together. The misfit flags are derived from the
 * warnings before the outlines and text lines, because both read them.
 */
#include "report/camera_picture.h"

#include "base/text.h"
#include "report/vector_field.h"

#include <cmath>
#include <filesystem>

namespace morvex {
namespace {

// The lens drawn on a lattice of this many cells across the frame's longer side.
constexpr int kArrowCells = 16;
// Photos listed one by one in the figures; more are summed up.
constexpr std::size_t kListedPhotos = 20;

// The path is read as UTF-8 and its directories are dropped, so labels stay short.
std::string fileName(const std::string &path) { return std::filesystem::u8path(path).filename().u8string(); }

} // namespace

std::string withError(const std::string &name, double value, double error, int significant)
{
    const std::string shown = name + " " + general(value, significant);
    // An error of exactly 0 prints the value alone. NaN compares unequal to 0, so it reaches the
    // next test and is reported as undetermined, as infinity is.
    if (error == 0.0)
        return shown;
    if (!std::isfinite(error))
        return shown + " (undetermined)";
    return shown + " +- " + general(error, 2);
}

namespace {

// The lens's displacement on a lattice across the frame; the largest arrow labelled.
void addLensArrows(VectorField &field, const CameraModel &model, int width, int height)
{
    // The longer side sets one pitch for both axes, which keeps the cells nearly square. For 1920
    // x 1080 the pitch is 120, giving lround(1919 / 120) + 1 = 17 points across and lround(1079 /
    // 120) + 1 = 10 down. The minimum of 2 keeps the divisors across - 1 and down - 1 above zero
    // on very narrow frames.
    const double pitch = std::max(width, height) / double(kArrowCells);
    const int across = std::max(2, static_cast<int>(std::lround((width - 1) / pitch)) + 1);
    const int down = std::max(2, static_cast<int>(std::lround((height - 1) / pitch)) + 1);
    field.lattice = PointGrid(down, across);
    double largest = 0.0;
    std::size_t largestAt = 0;
    for (int i = 0; i < down; ++i)
        for (int j = 0; j < across; ++j) {
            // Runs from 0 to width - 1 and 0 to height - 1, so the outermost points fall exactly
            // on the corner pixels.
            const Point p{(width - 1) * double(j) / (across - 1), (height - 1) * double(i) / (down - 1)};
            field.lattice.at(i, j) = p;
            const std::optional<Point> ideal = model.idealPoint(p);
            // A point without an ideal position gets a zero arrow instead of being skipped, so
            // arrows and lattice points stay one to one in row-major order.
            const Point moved = ideal ? p - *ideal : Point{};
            if (length(moved) > largest) {
                largest = length(moved);
                // Taken before the push below, so the size is the index this arrow is about to
                // get.
                largestAt = field.arrows.size();
            }
            field.arrows.push_back({p, moved, false, ""});
        }
    // Without any displacement largestAt still holds its initial 0, so no arrow is labelled.
    if (largest > 0)
        field.arrows[largestAt].label = "largest: " + fixed(largest, largest < 10 ? 2 : 1) + " px";
}

// Every photo's dots, and the outline of its target; a photo that does not fit drawn flagged.
void addPhotos(VectorField &field, const std::vector<CalibrationView> &views, const std::vector<std::string> &names,
               int cols, int rows, const std::vector<bool> &misfit)
{
    for (std::size_t v = 0; v < views.size(); ++v) {
        const std::vector<Point> &dots = views[v].photo;
        for (const Point &p : dots)
            field.nodes.push_back(p);
        // The outline indexes dots as a full row-major grid. A view with another number of dots
        // still shows its dots but gets no outline.
        if (static_cast<int>(dots.size()) != cols * rows || cols < 2 || rows < 2)
            continue;
        FieldOutline outline;
        auto at = [&](int i, int j) { return dots[static_cast<std::size_t>(i) * cols + j]; };
        // Walks the border top, right, bottom, left, taking each corner once: 4 columns and 3 rows
        // give 4 + 2 + 3 + 1 = 10 points. The first point is not repeated at the end.
        for (int j = 0; j < cols; ++j)
            outline.points.push_back(at(0, j));
        for (int i = 1; i < rows; ++i)
            outline.points.push_back(at(i, cols - 1));
        for (int j = cols - 2; j >= 0; --j)
            outline.points.push_back(at(rows - 1, j));
        for (int i = rows - 2; i > 0; --i)
            outline.points.push_back(at(i, 0));
        outline.flagged = misfit[v];
        // A misfit without a name is still flagged, only unlabelled.
        outline.label = misfit[v] && v < names.size() ? fileName(names[v]) + " does not fit" : "";
        field.outlines.push_back(outline);
    }
    field.nodeMeaning = "a dot found in a photo";
    field.outlineMeaning = "a photo's target";
}

// The calibration's figures beside the picture: camera, lens, coverage, each photo, warnings.
void addFigures(VectorField &field, const CameraCalibration &calibration, const std::vector<CalibrationView> &views,
                const std::vector<std::string> &names, const std::vector<bool> &misfit,
                const std::vector<CalibrationWarning> &warnings)
{
    const CameraProfile &profile = calibration.profile;
    const Intrinsics &k = profile.intrinsics;
    // Ordered fx, fy, cx, cy, then the lens coefficients, so coefficient c has its error at 4 + c.
    const auto &e = calibration.standardErrors;
    std::size_t dots = 0;
    for (const CalibrationView &v : views)
        dots += v.photo.size();
    field.figures.push_back("Photos: " + std::to_string(views.size()) + ", " + std::to_string(dots) +
                            " dots; RMS reprojection error " + fixed(calibration.rmsPx, 4) + " px");
    field.figures.push_back("Focal length: " + withError("fx", k.fx, e[0]) + ", " + withError("fy", k.fy, e[1]) + " px");
    field.figures.push_back("Principal point: " + withError("cx", k.cx, e[2]) + ", " + withError("cy", k.cy, e[3]) + " px");
    std::string lens = "Lens:";
    for (int c = 0; c < profile.lens.count && c < 12; ++c)
        lens += std::string(c == 0 ? " " : ", ") + withError(coefficientName(c), profile.lens[c], e[4 + static_cast<std::size_t>(c)], 5);
    field.figures.push_back(lens);
    field.figures.push_back("Undistorted positions uncertain by RMS " + fixed(calibration.uncertaintyRmsPx, 3) +
                            ", max " + fixed(calibration.uncertaintyMaxPx, 3) + " px (one standard error)");
    const std::array<double, 4> reach = cornerReach(views, profile.imageWidth, profile.imageHeight);
    field.figures.push_back("Dots reach into the corners: top left " + fixed(100 * reach[0], 0) + " %, top right " +
                            fixed(100 * reach[1], 0) + " %, bottom right " + fixed(100 * reach[2], 0) +
                            " %, bottom left " + fixed(100 * reach[3], 0) + " %");
    // Needs an entry in calibration.views for each listed photo; names may be shorter, and photo v
    // is then called by its number counted from 1.
    for (std::size_t v = 0; v < views.size() && v < kListedPhotos; ++v)
        field.figures.push_back((v < names.size() ? fileName(names[v]) : "photo " + std::to_string(v + 1)) + ": RMS " +
                                fixed(calibration.views[v].rmsPx, 3) + " px, tilted " +
                                fixed(calibration.views[v].tiltDeg, 1) + " deg" + (misfit[v] ? ", does not fit" : ""));
    if (views.size() > kListedPhotos)
        field.figures.push_back("... and " + std::to_string(views.size() - kListedPhotos) + " more photos");
    for (const CalibrationWarning &w : warnings)
        field.figures.push_back("Warning: " + w.text);
}

} // namespace

std::string cameraPicture(const CameraCalibration &calibration, const std::vector<CalibrationView> &views,
                          const std::vector<std::string> &names, int cols, int rows,
                          const std::vector<CalibrationWarning> &warnings, const std::string &profileName)
{
    const CameraProfile &profile = calibration.profile;
    VectorField field;
    field.title = "Camera " + fileName(profileName);
    field.subtitle = "Arrows: how far the lens moves each point from where a lens-free camera would see it (photo px)";
    field.width = profile.imageWidth;
    field.height = profile.imageHeight;
    field.frameName = "photo";
    addLensArrows(field, profile.model(), profile.imageWidth, profile.imageHeight);

    std::vector<bool> misfit(views.size(), false);
    // The sign is tested before the cast, since a negative view would wrap to a huge index.
    // Warnings of other kinds set no flag but still appear among the text lines.
    for (const CalibrationWarning &w : warnings)
        if (w.kind == CalibrationWarning::Kind::Misfit && w.view >= 0 && static_cast<std::size_t>(w.view) < misfit.size())
            misfit[static_cast<std::size_t>(w.view)] = true;
    addPhotos(field, views, names, cols, rows, misfit);
    addFigures(field, calibration, views, names, misfit, warnings);
    return drawVectorField(field);
}

} // namespace morvex
