#include "mesh/uncertainty.h"

#include "base/errors.h"
#include "base/parallel.h"
#include "base/text.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

namespace morvex {
namespace {

// How far a centre is moved, photo px: far above rounding (the inverse converges to 1e-7 px),
// far below where the smooth parts bend (a pitch is tens of px).
constexpr double kStepPx = 0.05;
// Random moves of all dots at once past kExactUncertaintyDots: the cost of about 200 dots moved
// one by one (two fits each).
constexpr int kProbes = 400;

// The mesh's node values for a map, as buildMesh computes them; an anti-distortion map's Newton
// search starts from the unmoved map's node.
std::vector<Point> nodeValues(const DisplayWarp &warp, const MeshParams &params, const MeshFile &mesh)
{
    std::vector<Point> values(mesh.nodes.size());
    for (std::uint32_t m = 0; m < mesh.rows; ++m)
        for (std::uint32_t n = 0; n < mesh.cols; ++n) {
            const std::size_t k = static_cast<std::size_t>(m) * mesh.cols + n;
            const Point p{double(n) * params.blockWidth, double(m) * params.blockHeight};
            values[k] = params.reverse ? warp.antiDistortion(p, mesh.nodes[k]) : warp.distortion(p);
        }
    return values;
}

struct Covariance {
    double xx = 0.0, yy = 0.0, xy = 0.0;
};

double rms(const std::vector<double> &values)
{
    if (values.empty())
        return 0.0;
    double sum = 0.0;
    for (const double v : values)
        sum += v * v;
    return std::sqrt(sum / static_cast<double>(values.size()));
}

} // namespace

double NodeError::px() const { return std::hypot(x, y); }

MeshUncertainty meshUncertainty(const PointGrid &display, const PointGrid &photo, const MeshParams &params,
                                const ModelSummary &chosen, const std::vector<double> &noisePhotoPx,
                                const MeshFile &mesh, std::size_t exactUpTo)
{
    const std::size_t dots = photo.points.size();
    if (noisePhotoPx.size() != 1 && noisePhotoPx.size() != dots)
        throw ToolError(ExitCode::Internal, "the centre noise must be given once or once per dot");
    auto noise = [&](std::size_t k) { return noisePhotoPx.size() == 1 ? noisePhotoPx[0] : noisePhotoPx[k]; };
    double largestNoise = 0.0;
    for (std::size_t k = 0; k < dots; ++k)
        largestNoise = std::max(largestNoise, noise(k));
    const ModelOptions frozen = frozenChoices(chosen);
    if (!(largestNoise > 0.0))
        largestNoise = 1.0; // no noise: every move is skipped or scaled to nothing
    const std::size_t count = mesh.nodes.size();

    // Up to exactUpTo dots, each dot is moved along each axis in turn: the sum over the moves
    // is the covariance itself. On more, random moves of every dot at once, each dot by its own
    // noise (a bootstrap with the choices held), estimate it to about 1 / sqrt(2 kProbes).
    const bool exact = dots <= exactUpTo;
    const int moves = exact ? static_cast<int>(2 * dots) : kProbes;
    const std::vector<Point> base = nodeValues(DisplayWarp(display, photo, params, frozen), params, mesh);
    std::vector<Covariance> sum(count);
    std::mutex adding;
    parallelBands(moves, defaultThreads(), [&](int begin, int end) {
        std::vector<Covariance> share(count);
        PointGrid moved = photo;
        for (int move = begin; move < end; ++move) {
            double weight = 1.0 / kStepPx;
            if (exact) {
                const std::size_t k = static_cast<std::size_t>(move / 2);
                if (!(noise(k) > 0.0))
                    continue;
                moved.points[k] = photo.points[k] + (move % 2 == 0 ? Point{kStepPx, 0.0} : Point{0.0, kStepPx});
                weight *= noise(k);
            } else {
                // Moves of kStepPx times each dot's noise over the largest: the same shape as the
                // noise. Each move has its own seed, so that the result does not depend on threads.
                std::mt19937 random(static_cast<std::uint32_t>(move) + 1u);
                std::normal_distribution<double> normal;
                for (std::size_t k = 0; k < dots; ++k) {
                    const double scale = kStepPx * noise(k) / largestNoise;
                    moved.points[k] = photo.points[k] + Point{scale * normal(random), scale * normal(random)};
                }
                weight *= largestNoise / std::sqrt(double(kProbes));
            }
            const std::vector<Point> values = nodeValues(DisplayWarp(display, moved, params, frozen), params, mesh);
            if (exact)
                moved.points[static_cast<std::size_t>(move / 2)] = photo.points[static_cast<std::size_t>(move / 2)];
            for (std::size_t i = 0; i < count; ++i) {
                const Point j = weight * (values[i] - base[i]);
                share[i].xx += j.x * j.x;
                share[i].yy += j.y * j.y;
                share[i].xy += j.x * j.y;
            }
        }
        const std::lock_guard<std::mutex> lock(adding);
        for (std::size_t i = 0; i < count; ++i) {
            sum[i].xx += share[i].xx;
            sum[i].yy += share[i].yy;
            sum[i].xy += share[i].xy;
        }
    }, 1);

    MeshUncertainty u;
    u.exact = exact;
    u.rows = mesh.rows;
    u.cols = mesh.cols;
    u.nodes.resize(count);
    const DisplayWarp warp(display, photo, params, frozen);
    std::vector<double> all, inside, near;
    for (std::size_t i = 0; i < count; ++i) {
        const Covariance &c = sum[i];
        NodeError &e = u.nodes[i];
        e.x = std::sqrt(c.xx);
        e.y = std::sqrt(c.yy);
        e.xy = c.xy;
        const Point p{double(i % mesh.cols) * params.blockWidth, double(i / mesh.cols) * params.blockHeight};
        e.pitchesOutside = warp.model().pitchesOutside(params.reverse ? mesh.nodes[i] : p);
        const double se = e.px();
        all.push_back(se);
        if (e.pitchesOutside <= 0.0)
            inside.push_back(se);
        else if (e.pitchesOutside <= 1.0)
            near.push_back(se);
        if (se > u.worstPx) {
            u.worstPx = se;
            u.worstRow = static_cast<int>(i / mesh.cols) + 1;
            u.worstCol = static_cast<int>(i % mesh.cols) + 1;
        }
    }
    u.rmsPx = rms(all);
    u.insideRmsPx = rms(inside);
    u.nearRmsPx = rms(near);
    std::vector<double> noises(dots);
    for (std::size_t k = 0; k < dots; ++k)
        noises[k] = noise(k);
    std::nth_element(noises.begin(), noises.begin() + static_cast<std::ptrdiff_t>(dots / 2), noises.end());
    u.noisePhotoPx = dots > 0 ? noises[dots / 2] : 0.0;
    return u;
}

std::string uncertaintyCsv(const MeshUncertainty &uncertainty, const MeshFile &mesh)
{
    std::string text = "row,col,x,y,se_px,se_x_px,se_y_px,cov_xy_px2,pitches_outside\n";
    for (std::size_t i = 0; i < uncertainty.nodes.size(); ++i) {
        const NodeError &e = uncertainty.nodes[i];
        const std::size_t m = i / uncertainty.cols, n = i % uncertainty.cols;
        text += std::to_string(m) + "," + std::to_string(n) + "," + std::to_string(n * mesh.blockWidth) + "," +
                std::to_string(m * mesh.blockHeight) + "," + general(e.px(), 6) + "," + general(e.x, 6) + "," +
                general(e.y, 6) + "," + general(e.xy, 6) + "," + fixed(e.pitchesOutside, 3) + "\n";
    }
    return text;
}

} // namespace morvex
