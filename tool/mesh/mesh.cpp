#include "mesh/mesh.h"

#include "base/errors.h"
#include "base/text.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace morvex {

namespace {

// Far more nodes than any warp engine takes; beyond it the mesh would not even fit in memory.
constexpr std::uint64_t kMaxNodes = kMaxMeshNodes;

std::string shape(const PointGrid &grid)
{
    return std::to_string(grid.rows) + " rows x " + std::to_string(grid.cols) + " columns";
}

// Refuses parameters and grids that cannot give a mesh, in the domain's words (the command line
// checks its options before and names them); returns the display grid so that it can run before
// the model is built.
const PointGrid &checkInputs(const PointGrid &display, const PointGrid &photo, const MeshParams &params)
{
    auto usage = [](const std::string &message) { throw ToolError(ExitCode::Usage, message); };
    if (params.width == 0)
        usage("the display width must be at least 1 px");
    if (params.height == 0)
        usage("the display height must be at least 1 px");
    if (params.blockWidth == 0)
        usage("the horizontal node spacing must be at least 1 px");
    if (params.blockHeight == 0)
        usage("the vertical node spacing must be at least 1 px");
    if (params.zoom == 0)
        usage("the zoom must be at least 1 (in 1/1024)");
    if (nodeCount(params.width, params.blockWidth) * nodeCount(params.height, params.blockHeight) > kMaxNodes)
        usage("a mesh of " + std::to_string(nodeCount(params.width, params.blockWidth)) + " x " +
              std::to_string(nodeCount(params.height, params.blockHeight)) + " nodes is too large (at most " +
              std::to_string(kMaxNodes) + "): a larger node spacing gives fewer");
    if (display.rows < 3)
        usage("the dot grid needs at least 3 rows, got " + std::to_string(display.rows));
    if (display.cols < 3)
        usage("the dot grid needs at least 3 columns, got " + std::to_string(display.cols));
    if (photo.rows != display.rows || photo.cols != display.cols)
        usage("the dots found in the photo form " + shape(photo) + " but the display grid has " + shape(display));
    if (display.points.size() != static_cast<std::size_t>(display.rows) * display.cols ||
        photo.points.size() != display.points.size())
        throw ToolError(ExitCode::Internal, "a dot grid holds a different number of points than its shape");
    return display;
}

// The display's pixel centres: [0, W-1] x [0, H-1].
struct DisplayArea {
    double right, bottom;
    bool contains(Point p) const { return p.x >= 0.0 && p.y >= 0.0 && p.x <= right && p.y <= bottom; }
    double distance(Point p) const
    {
        return std::hypot(std::max({0.0, -p.x, p.x - right}), std::max({0.0, -p.y, p.y - bottom}));
    }
    // The point at arc length s along the edge, clockwise from the top left corner.
    Point edge(double s) const
    {
        if (s <= right)
            return {s, 0.0};
        s -= right;
        if (s <= bottom)
            return {right, s};
        s -= bottom;
        if (s <= right)
            return {right - s, bottom};
        return {0.0, bottom - (s - right)};
    }
    double perimeter() const { return 2.0 * (right + bottom); }
};

// A from -> to, counter-clockwise, in [0, 2 pi).
double angleSpan(double from, double to)
{
    double d = to - from;
    while (d < 0.0)
        d += 2.0 * kPi;
    while (d >= 2.0 * kPi)
        d -= 2.0 * kPi;
    return d;
}

// R(display) seen from the display centre c in ideal coordinates (R = g^-1 o f): its edge at
// distance rho(angle), sampled along the display edge with the forward map only (no inversion).
class IdealEdge {
public:
    IdealEdge(const DisplayWarp &warp, const DisplayArea &area) : warp_(warp), area_(area)
    {
        // Edge samples about this far apart (display px): rho between them is near linear in angle.
        constexpr double kEdgeStep = 8.0;
        const int count = std::max(16, static_cast<int>(std::ceil(area.perimeter() / kEdgeStep)));
        for (int k = 0; k < count; ++k) {
            const double s = area.perimeter() * k / count;
            const Point q = at(s);
            samples_.push_back({std::atan2(q.y, q.x), s, length(q)});
        }
        std::sort(samples_.begin(), samples_.end(), [](const Sample &a, const Sample &b) { return a.angle < b.angle; });
    }

    // R of the display edge's point at arc length s (any s: it wraps around), from c.
    Point at(double s) const
    {
        return warp_.similarity().applyInverse(warp_.model()(area_.edge(std::fmod(s, area_.perimeter())))) -
               warp_.zoom().centre;
    }

    // rho at this angle, linear in angle between the two samples around it.
    double rho(double angle) const
    {
        const auto [lo, hi] = bracket(angle);
        const double span = angleSpan(samples_[lo].angle, samples_[hi].angle);
        const double w = span > 0.0 ? angleSpan(samples_[lo].angle, angle) / span : 0.0;
        return (1.0 - w) * samples_[lo].rho + w * samples_[hi].rho;
    }

    // rho at this angle by bisection along the edge between the two samples around it.
    double refinedRho(double angle) const
    {
        const auto [lo, hi] = bracket(angle);
        double a = samples_[lo].s, b = samples_[hi].s;
        if (b < a)
            b += area_.perimeter();
        for (int iteration = 0; iteration < 50; ++iteration) {
            const double mid = 0.5 * (a + b);
            const Point q = at(mid);
            // Along the edge the angle grows; keep the half that holds the node's angle.
            if (angleSpan(std::atan2(at(a).y, at(a).x), std::atan2(q.y, q.x)) <
                angleSpan(std::atan2(at(a).y, at(a).x), angle))
                a = mid;
            else
                b = mid;
        }
        return length(at(0.5 * (a + b)));
    }

private:
    struct Sample {
        double angle, s, rho;
    };

    // The two samples around an angle, wrapping around.
    std::pair<std::size_t, std::size_t> bracket(double angle) const
    {
        const auto it = std::lower_bound(samples_.begin(), samples_.end(), angle,
                                         [](const Sample &a, double v) { return a.angle < v; });
        const std::size_t hi = it == samples_.end() ? 0 : static_cast<std::size_t>(it - samples_.begin());
        const std::size_t lo = hi == 0 ? samples_.size() - 1 : hi - 1;
        return {lo, hi};
    }

    const DisplayWarp &warp_;
    DisplayArea area_;
    std::vector<Sample> samples_;
};

// The largest zoom S (in 1/1024) at which every node inside the display takes its anti-
// distortion value from inside it: node p maps to R^-1(c + (S/1024) Rot(T)(p - c)), inside the
// display exactly when c + t Rot(T)(p - c) lies inside R(display), R = g^-1 o f. Seen from the
// display centre c, R(display) has its edge at distance rho(angle); node p allows t up to
// rho / |p - c|. rho is sampled along the display edge, and refined by bisection for the node
// that limits the zoom.
std::uint32_t largestZoomInside(const DisplayWarp &warp, const DisplayArea &area, const std::vector<Point> &nodes)
{
    const IdealEdge edge(warp, area);
    const Point c = warp.zoom().centre;
    const double cosine = warp.zoom().cosine, sine = warp.zoom().sine;
    double least = 1e300;
    Point limiting;
    for (const Point &p : nodes) {
        const Point d = p - c;
        const Point e{cosine * d.x - sine * d.y, sine * d.x + cosine * d.y};
        if (length(e) < 1e-9)
            continue;
        const double t = edge.rho(std::atan2(e.y, e.x)) / length(e);
        if (t < least) {
            least = t;
            limiting = e;
        }
    }
    if (least >= 1e300)
        return 0;
    least = std::min(least, edge.refinedRho(std::atan2(limiting.y, limiting.x)) / length(limiting));
    return static_cast<std::uint32_t>(std::clamp(std::floor(1024.0 * least * (1.0 - 1e-12)), 0.0, 4294967295.0));
}

std::string nodeText(std::uint64_t m, std::uint64_t n, Point p)
{
    return "mesh node row " + std::to_string(m + 1) + ", column " + std::to_string(n + 1) + " (display " +
           fixed(p.x, 6) + ", " + fixed(p.y, 6) + ")";
}

} // namespace

std::uint64_t nodeCount(std::uint32_t size, std::uint32_t block)
{
    if (block == 0)
        return 0;
    return (std::uint64_t(size) + block - 1) / block + 1;
}

ZoomRotation::ZoomRotation(const MeshParams &params)
    : centre{0.5 * (double(params.width) - 1.0), 0.5 * (double(params.height) - 1.0)}, factor(params.zoom / 1024.0),
      cosine(std::cos(params.thetaDegrees * kPi / 180.0)),
      sine(std::sin(params.thetaDegrees * kPi / 180.0))
{
}

Point ZoomRotation::apply(Point q) const
{
    const Point d = q - centre;
    return centre + factor * Point{cosine * d.x - sine * d.y, sine * d.x + cosine * d.y};
}

Point ZoomRotation::applyInverse(Point q) const
{
    const Point d = q - centre;
    return centre + (1.0 / factor) * Point{cosine * d.x + sine * d.y, -sine * d.x + cosine * d.y};
}

DisplayWarp::DisplayWarp(const PointGrid &display, const PointGrid &photo, const MeshParams &params,
                         const ModelOptions &options)
    : model_(checkInputs(display, photo, params), photo, options), similarity_(fitSimilarity(display, photo)), zoom_(params)
{
}

Point DisplayWarp::distortion(Point p) const
{
    return zoom_.applyInverse(similarity_.applyInverse(model_(p)));
}

Point DisplayWarp::antiDistortion(Point p, Point start) const
{
    return model_.inverse(similarity_.apply(zoom_.apply(p)), start);
}

namespace {

// What the node loop counts for the report.
struct NodeTally {
    int beyondTwoPitches = 0; // nodes evaluated more than two pitches beyond the dots
    // Anti-distortion maps: the nodes inside the display, how many of them take their value from
    // outside it, and by how much at most (display px).
    std::vector<Point> inside;
    int outsideDisplay = 0;
    double outsideBy = 0.0;
};

// Newton's start for anti-distortion node (m, n) at display point p: the neighbours' answers
// continued by one node. The map is smooth, so Newton's method then needs two or three steps.
Point inverseStart(const MeshFile &mesh, const DisplayWarp &warp, const MeshParams &params, std::uint32_t m,
                   std::uint32_t n, Point p)
{
    const std::size_t k = static_cast<std::size_t>(m) * mesh.cols + n;
    if (n >= 2)
        return 2.0 * mesh.nodes[k - 1] - mesh.nodes[k - 2];
    if (n == 1)
        return mesh.nodes[k - 1] + (warp.zoom().apply(p) - warp.zoom().apply({0.0, p.y}));
    if (m >= 1)
        return mesh.nodes[k - mesh.cols] + (warp.zoom().apply(p) - warp.zoom().apply({p.x, p.y - params.blockHeight}));
    return warp.zoom().apply(p);
}

// Node (m, n) at display point p: M(p) of the distortion or the anti-distortion map.
void computeNode(const DisplayWarp &warp, const MeshParams &params, const DisplayArea &area, std::uint32_t m,
                 std::uint32_t n, Point p, MeshFile &mesh, NodeTally &tally)
{
    const DistortionModel &model = warp.model();
    const std::size_t k = static_cast<std::size_t>(m) * mesh.cols + n;
    if (!params.reverse) {
        if (!model.keepsOrientation(p))
            throw ToolError(ExitCode::Detection, "the measured distortion folds over there, so it "
                                                 "cannot be used");
        mesh.nodes[k] = warp.distortion(p);
        tally.beyondTwoPitches += model.pitchesOutside(p) > DistortionModel::kFadePitches;
        return;
    }
    mesh.nodes[k] = warp.antiDistortion(p, inverseStart(mesh, warp, params, m, n, p));
    tally.beyondTwoPitches += model.pitchesOutside(mesh.nodes[k]) > DistortionModel::kFadePitches;
    if (area.contains(p)) {
        tally.inside.push_back(p);
        if (!area.contains(mesh.nodes[k])) {
            ++tally.outsideDisplay;
            tally.outsideBy = std::max(tally.outsideBy, area.distance(mesh.nodes[k]));
        }
    }
}

// Every node, row by row from the top left; a failure names the node.
void computeNodes(const DisplayWarp &warp, const MeshParams &params, const DisplayArea &area, MeshFile &mesh,
                  NodeTally &tally)
{
    for (std::uint32_t m = 0; m < mesh.rows; ++m)
        for (std::uint32_t n = 0; n < mesh.cols; ++n) {
            const Point p{double(n) * params.blockWidth, double(m) * params.blockHeight};
            try {
                computeNode(warp, params, area, m, n, p, mesh, tally);
            } catch (const ToolError &error) {
                throw ToolError(error.code(), nodeText(m, n, p) + ": " + error.what());
            }
        }
}

// The figures of the fit: the display grid, the similarity g, the distortion left by it, the
// model's choices. Returns the photo grid's anisotropy (a fraction) at its centre.
double describeFit(const DisplayWarp &warp, const PointGrid &display, const PointGrid &photo, MeshReport &r)
{
    const DistortionModel &model = warp.model();
    const GridAffine &grid = model.displayGrid();
    const Similarity &g = warp.similarity();
    r.displayGridRmsPx = grid.rmsPx;
    r.displayGridMaxPx = grid.maxPx;
    r.similarityRmsPx = g.rmsPx;
    r.photoPxPerDisplayPx = g.magnification();
    r.similarityAngleDeg = g.angleDegrees();
    double sum = 0.0;
    for (std::size_t k = 0; k < display.points.size(); ++k) {
        const double d = length(g.applyInverse(photo.points[k]) - display.points[k]);
        sum += d * d;
        r.distortionMaxPx = std::max(r.distortionMaxPx, d);
    }
    r.distortionRmsPx = std::sqrt(sum / static_cast<double>(display.points.size()));
    // The photo grid's pitches at its centre: the global model's Jacobian over index steps.
    Eigen::Matrix2d jacobian;
    model.globalModel().evaluate({0.5 * (display.cols - 1), 0.5 * (display.rows - 1)}, &jacobian);
    const double colScale = std::hypot(jacobian(0, 0), jacobian(1, 0)) / length(grid.colStep);
    const double rowScale = std::hypot(jacobian(0, 1), jacobian(1, 1)) / length(grid.rowStep);
    const double anisotropy = colScale / rowScale - 1.0;
    r.anisotropyPercent = 100.0 * anisotropy;
    r.globalModelDegree = model.globalModel().degree();
    r.globalModelRmsPx = model.globalModel().rmsPx();
    r.model = model.summary();
    r.fitRmsPx = r.model.fitRmsPx / r.photoPxPerDisplayPx;
    r.fitMaxPx = r.model.fitMaxPx / r.photoPxPerDisplayPx;
    return anisotropy;
}

void addDotWarnings(const DotCheck &check, std::vector<MeshWarning> &warnings)
{
    for (std::size_t k = 0; k < check.suspects.size() && k < kListedSuspectDots; ++k) {
        const DotResidual &dot = check.suspects[k];
        const std::string cause = dot.isolated ? kDotDamageCauses
                                               : "so do dots around it: the lens may bend there faster than the "
                                                 "dots can follow, or the photo is damaged there";
        warnings.push_back({MeshWarning::Kind::SuspectDot,
                            describeDot(dot) + " (typical " + general(check.typicalPx, 2) + " px): " + cause, dot.displayPx,
                            dot.row, dot.col});
    }
    if (check.suspects.size() > kListedSuspectDots) {
        const std::size_t more = check.suspects.size() - kListedSuspectDots;
        warnings.push_back({MeshWarning::Kind::SuspectDots,
                            std::to_string(more) + " more dots lie further from where their neighbours place them than "
                                                   "centre noise would (up to " +
                                general(check.suspects[kListedSuspectDots].displayPx, 3) + " display px)",
                            double(more)});
    }
}

MeshWarning spacingWarning(const MeshParams &params, double anisotropy, double anisotropyPercent)
{
    const std::string bw = std::to_string(params.blockWidth), bh = std::to_string(params.blockHeight);
    return {MeshWarning::Kind::Spacing,
            "the photo's dot grid is " + fixed(std::abs(anisotropyPercent), 1) + " % " +
                (anisotropy > 0 ? "wider" : "narrower") + " for its height than the dot spacing of " + bw + " x " + bh +
                " display px makes it: a mistyped horizontal or vertical spacing stretches the mesh (" +
                fixed(params.blockWidth * (1.0 + anisotropy), 1) + " x " + bh + " or " + bw + " x " +
                fixed(params.blockHeight / (1.0 + anisotropy), 1) +
                " px would match); anamorphic display optics or a slanted photo can also cause this",
            anisotropyPercent};
}

MeshWarning farNodesWarning(const MeshParams &params, int beyondTwoPitches, int nodes)
{
    return {MeshWarning::Kind::FarOutsideDots,
            std::to_string(beyondTwoPitches) + " of " + std::to_string(nodes) + " nodes of the " +
                (params.reverse ? "anti-distortion" : "distortion") +
                " map lie more than two dot pitches beyond the dots, where the map is extrapolated; "
                "dots closer to the display's edges measure it there",
            double(beyondTwoPitches)};
}

// Anti-distortion maps: the nodes inside the display whose value lies outside it, and the
// largest zoom at which none would.
void reportValuesOutsideDisplay(const DisplayWarp &warp, const DisplayArea &area, const NodeTally &tally, MeshReport &r)
{
    r.nodesInsideDisplay = static_cast<int>(tally.inside.size());
    r.valuesOutsideDisplay = tally.outsideDisplay;
    r.outsideDisplayMaxPx = tally.outsideBy;
    r.largestZoomInside = largestZoomInside(warp, area, tally.inside);
    if (tally.outsideDisplay > 0)
        r.warnings.push_back({MeshWarning::Kind::OutsideDisplay,
                              std::to_string(tally.outsideDisplay) + " of " + std::to_string(r.nodesInsideDisplay) +
                                  " anti-distortion nodes inside the display take their value from outside it (by "
                                  "up to " +
                                  general(tally.outsideBy, 3) + " px), where there is no picture; a zoom of " +
                                  std::to_string(r.largestZoomInside) + "/1024 or less keeps every one inside",
                              double(tally.outsideDisplay)});
}

} // namespace

MeshFile meshHeader(const MeshParams &params)
{
    MeshFile mesh;
    mesh.flags = params.reverse ? 1u : 0u;
    mesh.width = params.width;
    mesh.height = params.height;
    mesh.blockWidth = params.blockWidth;
    mesh.blockHeight = params.blockHeight;
    mesh.cols = static_cast<std::uint32_t>(nodeCount(params.width, params.blockWidth));
    mesh.rows = static_cast<std::uint32_t>(nodeCount(params.height, params.blockHeight));
    mesh.zoom = params.zoom;
    mesh.theta = static_cast<float>(params.thetaDegrees);
    mesh.nodes.resize(static_cast<std::size_t>(mesh.cols) * mesh.rows);
    return mesh;
}

MeshFile buildMesh(const PointGrid &display, const PointGrid &photo, const MeshParams &params, MeshReport *report)
{
    const DisplayWarp warp(display, photo, params);
    const DotCheck dots = checkDots(warp.model(), display, photo);
    refuseDamagedDots(dots, params.maxDotErrorPx);

    MeshFile mesh = meshHeader(params);
    const DisplayArea area{double(params.width) - 1.0, double(params.height) - 1.0};
    NodeTally tally;
    computeNodes(warp, params, area, mesh, tally);
    if (!report)
        return mesh;

    MeshReport &r = *report;
    r = MeshReport{};
    const double anisotropy = describeFit(warp, display, photo, r);
    r.dots = dots;
    r.nodes = static_cast<int>(mesh.nodes.size());
    r.nodesBeyondTwoPitches = tally.beyondTwoPitches;
    addDotWarnings(dots, r.warnings);
    if (params.spacingGiven && std::abs(anisotropy) > kSpacingTolerance)
        r.warnings.push_back(spacingWarning(params, anisotropy, r.anisotropyPercent));
    if (tally.beyondTwoPitches > 0)
        r.warnings.push_back(farNodesWarning(params, tally.beyondTwoPitches, r.nodes));
    if (params.reverse)
        reportValuesOutsideDisplay(warp, area, tally, r);
    return mesh;
}

} // namespace morvex
