/*
 * Resamples an image through a mesh and decides which discs of the input stay visible on the
 * display. warpImage sends each output pixel centre through MeshMap and reads the input there with
 * sampleBilinear. shownOutline runs the display's border pixels through the same map, and
 * discsShown tests discs against that closed polygon. MeshMap keeps a reference, so the mesh must
 * outlive it.
 */
#include "mesh/warp_sampling.h"

#include "base/parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <limits>

namespace morvex {
namespace {

// The cell along one axis that holds u (in node pitches), and the fraction across it.
int cellOf(double u, int nodes, double &fraction)
{
    // The last cell starts at node nodes - 2, and the fraction is left unclamped so that the outer
    // cell extrapolates: with 5 nodes, u = 4.25 gives cell 3 and fraction 1.25, and u = -0.5 gives
    // cell 0 and fraction -0.5.
    const int cell = std::clamp(static_cast<int>(std::floor(u)), 0, std::max(0, nodes - 2));
    fraction = u - cell;
    return cell;
}

} // namespace

Point MeshMap::operator()(Point p) const
{
    double fx = 0, fy = 0;
    const int n = cellOf(p.x / mesh_.blockWidth, static_cast<int>(mesh_.cols), fx);
    const int m = cellOf(p.y / mesh_.blockHeight, static_cast<int>(mesh_.rows), fy);
    // The four corners are read without a bounds check, so the mesh needs at least two rows and
    // two columns.
    const std::size_t k = static_cast<std::size_t>(m) * mesh_.cols + n;
    const Point a = mesh_.nodes[k], b = mesh_.nodes[k + 1];
    const Point c = mesh_.nodes[k + mesh_.cols], d = mesh_.nodes[k + mesh_.cols + 1];
    const Point top = a + fx * (b - a), bottom = c + fx * (d - c);
    return top + fy * (bottom - top);
}

double sampleBilinear(const GrayImage &image, Point q)
{
    // Written as a negated range test so that a NaN coordinate also returns 0 and never reaches
    // the integer casts below.
    if (!(q.x >= -0.5 && q.y >= -0.5 && q.x <= image.width - 0.5 && q.y <= image.height - 0.5))
        return 0.0;
    // Clamping makes the outer half pixel repeat the border: with width 4, q.x = 3.3 becomes 3, x0
    // and x1 are both 3 and fx is 0.
    const double x = std::clamp(q.x, 0.0, image.width - 1.0), y = std::clamp(q.y, 0.0, image.height - 1.0);
    const int x0 = std::min(static_cast<int>(x), image.width - 1), y0 = std::min(static_cast<int>(y), image.height - 1);
    const int x1 = std::min(x0 + 1, image.width - 1), y1 = std::min(y0 + 1, image.height - 1);
    const double fx = x - x0, fy = y - y0;
    const double top = image.pixel(x0, y0) + fx * (image.pixel(x1, y0) - image.pixel(x0, y0));
    const double bottom = image.pixel(x0, y1) + fx * (image.pixel(x1, y1) - image.pixel(x0, y1));
    return top + fy * (bottom - top);
}

GrayImage warpImage(const GrayImage &input, const MeshFile &mesh, int threads)
{
    GrayImage output(static_cast<int>(mesh.width), static_cast<int>(mesh.height));
    const MeshMap map(mesh);
    // Bands write separate rows and only read the map and the input, so they need no lock.
    parallelBands(output.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y) {
            std::uint8_t *row = output.row(y);
            for (int x = 0; x < output.width; ++x)
                row[x] = static_cast<std::uint8_t>(
                    std::lround(std::clamp(sampleBilinear(input, map({double(x), double(y)})), 0.0, 255.0)));
        }
    });
    return output;
}

ShownOutline shownOutline(const MeshFile &mesh)
{
    const MeshMap map(mesh);
    const double right = mesh.width - 1.0, bottom = mesh.height - 1.0;
    ShownOutline outline;
    std::vector<Point> &points = outline.points;
    // Each side stops short of its end corner, which the next side adds, so no corner appears
    // twice. A 4 x 3 display gives 3 + 2 + 3 + 2 points, with sides at 0, 3, 5 and 8.
    for (double x = 0; x < right; ++x)
        points.push_back(map({x, 0.0}));
    outline.sides[1] = points.size();
    for (double y = 0; y < bottom; ++y)
        points.push_back(map({right, y}));
    outline.sides[2] = points.size();
    for (double x = right; x > 0; --x)
        points.push_back(map({x, bottom}));
    outline.sides[3] = points.size();
    for (double y = bottom; y > 0; --y)
        points.push_back(map({0.0, y}));
    if (points.empty()) // a display one pixel across
        points.push_back(map({0.0, 0.0}));
    return outline;
}

std::vector<DiscShown> discsShown(const ShownOutline &outline, const std::vector<Point> &centres,
                                  const std::vector<double> &radii, double margin)
{
    const std::vector<Point> &points = outline.points;
    const std::size_t n = points.size();
    // The rectangle between the four sides, which no side enters: a disc well inside it is whole
    // without a look at every point of the outline, which the dots near the edges alone need.
    double left = -std::numeric_limits<double>::infinity(), top = left;
    double right = std::numeric_limits<double>::infinity(), bottom = right;
    const auto side = [&](int s) {
        const std::size_t end = s < 3 ? outline.sides[s + 1] : n;
        return std::pair<std::size_t, std::size_t>{std::min(outline.sides[s], n), std::min(end, n)};
    };
    // Each bound is the side's innermost point: top points at y = 2, 5 and 3 give top = 5. A
    // mirrored map puts left beyond right, so no disc passes the shortcut and the polygon test
    // decides.
    for (std::size_t k = side(0).first; k < side(0).second; ++k)
        top = std::max(top, points[k].y);
    for (std::size_t k = side(1).first; k < side(1).second; ++k)
        right = std::min(right, points[k].x);
    for (std::size_t k = side(2).first; k < side(2).second; ++k)
        bottom = std::min(bottom, points[k].y);
    for (std::size_t k = side(3).first; k < side(3).second; ++k)
        left = std::max(left, points[k].x);
    std::vector<DiscShown> shown(centres.size(), DiscShown::Off);
    for (std::size_t k = 0; k < centres.size(); ++k) {
        const Point c = centres[k];
        // A pixel's step more: the segments that turn the corners cut the rectangle's corners.
        const double reach = radii[k] + margin + 1.0;
        if (c.x - reach > left && c.x + reach < right && c.y - reach > top && c.y + reach < bottom) {
            shown[k] = DiscShown::Whole;
            continue;
        }
        // An odd number of crossings means inside. The strict test on both ends counts a vertex
        // level with c once and skips horizontal segments, which would divide by zero.
        bool inside = false;
        double nearest = std::numeric_limits<double>::infinity();
        for (std::size_t a = 0; a < n; ++a) {
            const Point p = points[a], q = points[(a + 1) % n];
            // Crossings of the ray to the right of c, and the distance to the segment.
            if ((p.y > c.y) != (q.y > c.y) && c.x < p.x + (c.y - p.y) / (q.y - p.y) * (q.x - p.x))
                inside = !inside;
            const Point d = q - p;
            const double span = d.x * d.x + d.y * d.y;
            // Clamping t measures to the segment rather than its infinite line; coinciding points
            // have span 0 and use p itself.
            const double t = span > 0 ? std::clamp(((c.x - p.x) * d.x + (c.y - p.y) * d.y) / span, 0.0, 1.0) : 0.0;
            nearest = std::min(nearest, length(c - (p + t * d)));
        }
        // A centre outside stays Off even if the disc's rim reaches in. With radius 5 and margin
        // 2, a nearest distance of 7.5 is Whole and exactly 7 is Cut.
        if (inside)
            shown[k] = nearest > radii[k] + margin ? DiscShown::Whole : DiscShown::Cut;
    }
    return shown;
}

} // namespace morvex
