// Known distortions for the model and mesh tests and the model benchmark: a camera looking at
// the display (a homography onto the normalised image plane), a lens and the photo's pixel grid.
//
// Lens forms, r the radius on the normalised plane (about 1 at the display's corners):
//   Polynomial:  radial 1 + k1 r^2 + k2 r^4 and tangential p1, p2 terms, ideal -> photo; a
//                polynomial after a homography, so inside the global model's family.
//   Correction:  the same radial polynomial maps photo -> ideal, the photo is its inverse; with a
//                strong perspective this is a lens on the camera side after the projection.
//   Division:    x_d = x_u / (1 + k1 r_u^2).
//   PtLens:      r_d = r_u (a r_u^3 + b r_u^2 + c r_u + 1 - a - b - c), a = k2, b = p1, c = p2
//                below; the odd powers of r are no polynomial in x and y.
// The last three lie outside the global model's family. The radial terms of Polynomial and
// PtLens take r times radiusScale: profiles measured on real lenses count r in half the photo's
// shorter side, where a display filling most of the photo has its corners at r of about 1.5.
#pragma once

#include "base/geometry.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <vector>

namespace morvex::synthetic {

struct Lens {
    Eigen::Matrix3d toPlane = Eigen::Matrix3d::Identity(); // display px -> normalised image plane
    double k1 = 0.0, k2 = 0.0, p1 = 0.0, p2 = 0.0;
    double focalPx = 1000.0; // normalised plane -> photo px
    Point principal;
    double radiusScale = 1.0; // the radial terms' r per unit of the normalised plane

    enum class Form { Polynomial, Correction, Division, PtLens };
    Form form = Form::Polynomial;

    Point operator()(Point p) const
    {
        const Eigen::Vector3d w = toPlane * Eigen::Vector3d(p.x, p.y, 1.0);
        double x = w(0) / w(2), y = w(1) / w(2);
        if (form == Form::Division) {
            const double ratio = 1.0 / (1.0 + k1 * (x * x + y * y));
            return {principal.x + focalPx * x * ratio, principal.y + focalPx * y * ratio};
        }
        if (form == Form::PtLens) {
            const double r = radiusScale * std::hypot(x, y);
            const double a = k2, b = p1, c = p2;
            const double ratio = a * r * r * r + b * r * r + c * r + 1.0 - a - b - c;
            return {principal.x + focalPx * x * ratio, principal.y + focalPx * y * ratio};
        }
        if (form == Form::Correction) {
            const double target = std::hypot(x, y);
            double r = target;
            for (int i = 0; i < 50; ++i)
                r -= (r * (1.0 + k1 * r * r + k2 * r * r * r * r) - target) / (1.0 + 3.0 * k1 * r * r + 5.0 * k2 * r * r * r * r);
            const double ratio = target > 0 ? r / target : 1.0;
            return {principal.x + focalPx * x * ratio, principal.y + focalPx * y * ratio};
        }
        const double r2 = x * x + y * y, s2 = radiusScale * radiusScale;
        const double radial = 1.0 + k1 * s2 * r2 + k2 * s2 * s2 * r2 * r2;
        const double dx = x * radial + 2.0 * p1 * x * y + p2 * (r2 + 2.0 * x * x);
        const double dy = y * radial + p1 * (r2 + 2.0 * y * y) + 2.0 * p2 * x * y;
        return {principal.x + focalPx * dx, principal.y + focalPx * dy};
    }
};

struct LensCase {
    const char *name;
    double k1, k2, p1, p2; // see Lens::Form for their meaning in each form
    double tilt; // perspective strength: plane w = 1 + tilt * (x, y) / half-width
    Lens::Form form = Lens::Form::Polynomial;
    double radiusScale = 1.0; // see Lens::radiusScale
    Point centreShift{};      // the lens axis further off the display's centre, in display widths and heights
};

// Test names show the lens by name rather than as raw bytes.
inline void PrintTo(const LensCase &c, std::ostream *os) { *os << c.name; }

// Moderate and strong barrel and pincushion; the strong ones move the grid corners by about 10%.
inline const LensCase kLensCases[] = {
    {"none", 0.0, 0.0, 0.0, 0.0, 0.0},
    {"moderate barrel", -0.025, -0.005, 0.001, -0.0005, 0.04},
    {"strong barrel", -0.1, 0.012, 0.002, 0.001, 0.08},
    {"moderate pincushion", 0.03, 0.005, -0.001, 0.0005, 0.05},
    {"strong pincushion", 0.07, 0.025, 0.001, -0.002, 0.1},
    {"strong barrel, correction form", 0.08, 0.03, 0.0, 0.0, 0.08, Lens::Form::Correction},
    {"strong pincushion, correction form", -0.05, -0.005, 0.0, 0.0, 0.06, Lens::Form::Correction},
};

// Lenses outside the global model's family, each moving the grid corners by 5 to 10 %.
inline const LensCase kOutsideFamilyCases[] = {
    {"division barrel", 0.1, 0.0, 0.0, 0.0, 0.06, Lens::Form::Division},
    {"camera-side lens after strong perspective", 0.07, 0.028, 0.0, 0.0, 0.3, Lens::Form::Correction},
    {"radial, strong k2", 0.02, -0.09, 0.001, -0.001, 0.05},
    {"ptlens, sizeable c", 0.0, 0.02, -0.11, 0.1, 0.05, Lens::Form::PtLens},
};

// Profiles of the kinds measured on real camera lenses, r counted in half the photo's shorter
// side (the display's corners at r = 1.6 or so): ptlens zooms and primes with c up to 0.03 in
// size, the wavy profiles real lenses have (a > 0, b < 0), and the cubic profile
// r_d = r (1 - k1 + k1 r^2) (the Polynomial form up to scale) with k1 of +-0.1: a strong
// pincushion and a wide-angle barrel. The last four, with the lens axis off the display's
// centre, are ones the dot check once refused on a 1920 x 1080 display: it named a sound dot
// beside a corner (row 1, column 2 of 11 x 9; row 1, column 19 of 20 x 12).
inline const LensCase kRealLensProfiles[] = {
    {"ptlens c 0.01", 0.0, 0.0, 0.0, 0.01, 0.05, Lens::Form::PtLens, 1.6},
    {"ptlens zoom c 0.025", 0.0, 0.009, -0.02, 0.025, 0.05, Lens::Form::PtLens, 1.7},
    {"ptlens prime c 0.024", 0.0, 0.015, -0.046, 0.024, 0.05, Lens::Form::PtLens, 1.7},
    {"ptlens c 0.03", 0.0, 0.01, -0.04, 0.03, 0.08, Lens::Form::PtLens, 1.7},
    {"ptlens strong a b c 0.02", 0.0, 0.08, -0.1, 0.02, 0.05, Lens::Form::PtLens, 1.7},
    {"cubic k1 0.1", 0.1, 0.0, 0.0, 0.0, 0.05, Lens::Form::Polynomial, 1.6},
    {"cubic k1 -0.1, wide", -0.1, 0.0, 0.0, 0.0, 0.05, Lens::Form::Polynomial, 1.4},
    {"ptlens c 0.012 off centre", 0.0, 0.035, -0.087, 0.012, 0.09, Lens::Form::PtLens, 1.87, {-0.0655, 0.0503}},
    {"ptlens c 0.004 off centre", 0.0, 0.044, -0.041, 0.004, 0.10, Lens::Form::PtLens, 1.77, {-0.0189, -0.098}},
    {"ptlens c -0.03 off centre", 0.0, 0.032, -0.065, -0.03, 0.05, Lens::Form::PtLens, 1.82, {-0.005, 0.0171}},
    {"ptlens c -0.024 off centre", 0.0, 0.064, -0.115, -0.024, 0.14, Lens::Form::PtLens, 1.91, {-0.0169, -0.0451}},
};

// The lens looks at a display of width x height px from slightly off its centre and slightly
// rotated; the display's half-diagonal sits at a normalised radius of about 1. scale: photo px
// per display px.
inline Lens makeLens(const LensCase &c, double width, double height, double magnification = 2.0)
{
    const double half = 0.5 * std::hypot(width, height);
    const double cx = 0.5 * (width - 1) + (0.03 + c.centreShift.x) * width;
    const double cy = 0.5 * (height - 1) + (c.centreShift.y - 0.02) * height;
    const double angle = 0.02;
    Eigen::Matrix3d shift;
    shift << 1, 0, -cx, 0, 1, -cy, 0, 0, 1;
    Eigen::Matrix3d rotateScale;
    rotateScale << std::cos(angle) / half, -std::sin(angle) / half, 0, std::sin(angle) / half, std::cos(angle) / half, 0,
        0, 0, 1;
    Eigen::Matrix3d perspective;
    perspective << 1, 0, 0, 0, 1, 0, 0.6 * c.tilt, 0.4 * c.tilt, 1;
    Lens lens;
    lens.toPlane = perspective * rotateScale * shift;
    lens.k1 = c.k1;
    lens.k2 = c.k2;
    lens.p1 = c.p1;
    lens.p2 = c.p2;
    lens.focalPx = magnification * half;
    lens.principal = {2000.0, 1500.0};
    lens.form = c.form;
    lens.radiusScale = c.radiusScale;
    return lens;
}

// Display dots (x0 + j*pitchX, y0 + i*pitchY).
inline PointGrid displayGrid(int rows, int cols, double pitchX, double pitchY, double x0, double y0)
{
    PointGrid grid(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            grid.at(i, j) = {x0 + j * pitchX, y0 + i * pitchY};
    return grid;
}

// The photo of the display dots through map, with seeded Gaussian centre noise (sigma px per axis).
template <class Map>
PointGrid photoGrid(const PointGrid &display, const Map &map, double sigma = 0.0, unsigned seed = 1)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, sigma > 0 ? sigma : 1.0);
    PointGrid photo(display.rows, display.cols);
    for (std::size_t k = 0; k < display.points.size(); ++k) {
        photo.points[k] = map(display.points[k]);
        if (sigma > 0) {
            photo.points[k].x += noise(random);
            photo.points[k].y += noise(random);
        }
    }
    return photo;
}

// ---- measuring a model against the truth ----------------------------------------------------

struct ErrorStats {
    double sum = 0.0;
    double max = 0.0;
    long count = 0;
    void add(double e)
    {
        sum += e * e;
        max = std::max(max, e);
        ++count;
    }
    double rms() const { return count ? std::sqrt(sum / double(count)) : 0.0; }
};

// Points on the ring `ring` pitches outside a rows x cols dot grid, every half pitch (index
// coordinates).
inline std::vector<Point> ringPoints(int rows, int cols, int ring)
{
    std::vector<Point> out;
    const double lo = -ring, hiU = cols - 1 + ring, hiV = rows - 1 + ring;
    for (double u = lo; u <= hiU + 1e-9; u += 0.5) {
        out.push_back({u, lo});
        out.push_back({u, hiV});
    }
    for (double v = lo + 0.5; v < hiV - 1e-9; v += 0.5) {
        out.push_back({lo, v});
        out.push_back({hiU, v});
    }
    return out;
}

// Every `step` pitch inside the dots' hull (index coordinates), and those in the outermost cells.
struct InsidePoints {
    std::vector<Point> all, outerCells;
    InsidePoints(int rows, int cols, double step)
    {
        for (double v = 0.0; v <= rows - 1 + 1e-9; v += step)
            for (double u = 0.0; u <= cols - 1 + 1e-9; u += step) {
                all.push_back({u, v});
                if (u < 1.0 || v < 1.0 || u > cols - 2 || v > rows - 2)
                    outerCells.push_back({u, v});
            }
    }
};

// The test and benchmark grids: a full 1920 x 1088 display and two small layouts.
struct GridCase {
    const char *name;
    int rows, cols;
    double pitchX, pitchY;
};
inline const GridCase kGridCases[] = {{"60x34", 34, 60, 32.0, 32.0}, {"20x12", 12, 20, 64.0, 60.0}, {"11x9", 9, 11, 48.0, 48.0}};

// |f - truth| in display px (photo px over the similarity's magnification `scale`) inside the
// hull, in its outermost cells and on the rings 1, 2 and 3 pitches out.
struct CaseErrors {
    ErrorStats inside, outerCells, ring[3];
};

template <class Model, class Truth>
void addErrors(CaseErrors &e, const Model &f, const Truth &truth, double scale, int rows, int cols, double step)
{
    const InsidePoints inside(rows, cols, step);
    auto measure = [&](const std::vector<Point> &points, ErrorStats &stats) {
        for (const Point &u : points) {
            const Point p = f.displayGrid().toDisplay(u);
            stats.add(length(f(p) - truth(p)) / scale);
        }
    };
    measure(inside.all, e.inside);
    measure(inside.outerCells, e.outerCells);
    for (int ring = 1; ring <= 3; ++ring)
        measure(ringPoints(rows, cols, ring), e.ring[ring - 1]);
}

} // namespace morvex::synthetic
