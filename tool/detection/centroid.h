// Sub-pixel centre of one dot: the grey-level centroid c = sum w(x) x / sum w(x), w = I - b over a
// disc around the dot, b the plane fitted to a ring just outside it, the disc re-centred until c
// stops moving so that it cuts the dot symmetrically. w may be divided by a contrast gradient
// (vignetting across the neighbouring dots), which would otherwise pull c towards the brighter side.
#pragma once

#include "base/geometry.h"
#include "detection/detect.h"
#include "image/image.h"

#include <Eigen/Core>

#include <vector>

namespace morvex {

// Centroid steps of a final refinement; most dots converge in three or four.
constexpr int kCentroidIterations = 10;

// Least squares for the plane v = b0 + bx dx + by dy through scattered samples.
struct PlaneSums {
    Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
    Eigen::Vector3d rhs = Eigen::Vector3d::Zero();
    int count = 0;

    void add(double dx, double dy, double v);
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

// The disc the centroid is taken over and the outer radius of the background ring around it, px.
struct DiscSupport {
    double disc = 0.0;
    double ring = 0.0;
};

// The disc must take in the dot's blurred edge, and the ring must stay clear of the nearest
// neighbour's edge.
DiscSupport supportFor(double radius, double neighbourDistance);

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
    void collectRing(Point c, double inner, double outer, std::vector<double> &ring) const;

    const GrayImage &image_;
    double sign_;
};

} // namespace morvex
