// Sub-pixel centre of one dot: the grey-level centroid c = sum w(x) x / sum w(x), w = I - b over a
// window around the dot, b the plane fitted to a ring around the window, the window re-centred
// until c stops moving so that it cuts the dot symmetrically. The window is the dot's outline
// grown by the blur's reach (an ellipse for a dot drawn out by keystone: a window that cuts the
// blurred edge at the long ends pulls c towards the dot's smaller side). w may be divided by a
// contrast gradient (vignetting, shading, and the area's change under keystone across the
// neighbouring dots), which would otherwise pull c towards the brighter, larger side.
#pragma once

#include "base/geometry.h"
#include "detection/detect.h"
#include "detection/neighbours.h"
#include "image/image.h"

#include <Eigen/Core>

#include <cmath>
#include <vector>

namespace morvex {

// Centroid steps of a final refinement; most dots converge in three or four.
constexpr int kCentroidIterations = 10;

// The contrast gradient across a dot is taken from the masses of this many nearest neighbours,
// and needs this many of them to pin its plane down well (the marker's check takes the same).
constexpr int kGradientNeighbours = 9;
constexpr int kGradientMinDots = 5;

// Least squares for the plane v = b0 + bx dx + by dy through scattered samples.
struct PlaneSums {
    // Sums of x, y, xx, xy, yy, v, xv, yv: plain scalars, as a ring adds a thousand samples.
    double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0, syy = 0.0, sv = 0.0, sxv = 0.0, syv = 0.0;
    int count = 0;

    void add(double dx, double dy, double v)
    {
        sx += dx;
        sy += dy;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
        sv += v;
        sxv += dx * v;
        syv += dy * v;
        ++count;
    }
    // False with fewer than minCount samples or samples that do not pin a plane down (all on a line).
    bool solve(int minCount, Eigen::Vector3d *plane) const;
};

// Local background b0 + bx (x - at.x) + by (y - at.y), grey levels.
struct BackgroundPlane {
    bool fitted = false;
    Point at;
    double b0 = 0.0, bx = 0.0, by = 0.0;

    double level(double x, double y) const { return b0 + bx * (x - at.x) + by * (y - at.y); }
};

// The window the centroid is taken over and the ring the background is fitted in. The window is
// the ellipse of the dot's outline grown by a margin for the blurred edge: a round window wide
// enough for a dot drawn out by keystone takes in much background along its short axis, whose
// noise the centroid pays for. Distances are |T d|, T stretching the window's short axis to its
// long one (the identity for a round dot), so `disc` and `ring` are px along the long axis and
// the ring has the window's shape.
struct DiscSupport {
    double disc = 0.0;
    double ring = 0.0;
    double qxx = 1.0, qxy = 0.0, qyy = 1.0; // T^T T

    double distance2(double dx, double dy) const { return qxx * dx * dx + 2.0 * qxy * dx * dy + qyy * dy * dy; }
    // The dx with distance2(dx, dy) <= r^2, false when there are none.
    bool span(double dy, double r, double *lo, double *hi) const;
    // Half the height of the ellipse distance = r.
    double halfHeight(double r) const { return r * std::sqrt(qxx / (qxx * qyy - qxy * qxy)); }
};

// The window must take in the dot's blurred edge, and the ring must stay clear of the edges of
// the neighbouring dots, centred at `neighbours` (the nearest few). The dot's outline is
// dot.outline, or a circle of dot.radius without one.
DiscSupport supportFor(const Dot &dot, const std::vector<Point> &neighbours);

// The contrast gradient for a dot at `at` of about mass `like`: the gradient of ln(mass) there
// through the nearest points of `index` (their masses in `mass`), those of a like mass only (a
// blob of another kind in line with the grid would tilt it), photo px^-1; zero when they do not
// pin it down. ln(mass) bends under keystone: where the neighbours lie to one side (the grid's
// border) a plane gives the slope between them, not at the dot, so with enough of them a
// quadratic is fitted.
Point massGradient(const NeighbourIndex &index, const std::vector<double> &mass, Point at, double like);

// The variance the blur adds to the dot's spread beyond its outline's (the pixels' own extent
// included), px^2; 0 without an outline. The centroid with weights 1 - gain . d of a blurred dot
// lies blurVariance * gain off (the blur spreads the weights' slope), which refine takes out.
double blurVariance(const Dot &dot);

// Work space of one thread, reused from dot to dot to spare allocations.
struct CentroidScratch {
    std::vector<float> contrast;  // background-subtracted box around the dot
    std::vector<double> ring;     // dx, dy, value of each background ring pixel
    std::vector<double> residual; // per ring pixel
    std::vector<double> sorted;
};

class Centroider {
public:
    Centroider(const GrayImage &image, bool dark) : image_(image), sign_(dark ? -1.0 : 1.0) {}

    // Refines dot.centre and sets dot.mass, dot.peak and dot.background. gain: gradient of
    // ln(contrast) across the photo near the dot, divided out of the weights. Takes up to
    // `iterations` centroid steps, fewer once a step is below kConverged. The background is
    // fitted around the dot's centre on the first call and kept in `plane`.
    bool refine(Dot &dot, DiscSupport support, Point gain, int iterations, BackgroundPlane &plane,
                CentroidScratch &scratch) const;

    // Robust least-squares plane through the ring support.disc <= r < support.ring around c.
    bool fitBackground(Point c, DiscSupport support, BackgroundPlane &plane, CentroidScratch &scratch) const;

private:
    enum class Outcome { Done, Failed, MovedFar };

    struct Box {
        int x0, y0, x1, y1;
        int width() const { return x1 - x0 + 1; }
    };

    Outcome refineFrom(Dot &dot, DiscSupport support, Point gain, int iterations, BackgroundPlane &plane,
                       CentroidScratch &scratch) const;
    Box contrastBox(Point start, double discRadius, const BackgroundPlane &plane, CentroidScratch &scratch) const;
    void collectRing(Point c, const DiscSupport &support, std::vector<double> &ring) const;

    const GrayImage &image_;
    double sign_;
};

} // namespace morvex
