// Benchmark of the model and mesh stages (not a test: prints figures).
//
// 1. Synthetic lenses, inside and outside the global model's family, on three grids and three
//    centre-noise levels: the error of f against the true map, in display px (photo px divided by
//    the similarity's magnification, about 2), for the model and for two references fed the same
//    centres: the plain interpolating spline (not-a-knot, no padding) and the same continued
//    linearly beyond the outer dots. Columns: every quarter pitch inside the dots' hull (RMS / max),
//    the outermost cells alone (max), and every half pitch on the rings 1, 2 and 3 pitches outside.
// 1b. Profiles of real lenses (kRealLensProfiles) on 20 x 12, 56 x 30 and 60 x 34 dots over a
//    1920 x 1080 display: the model against the plain spline continued linearly, by region; then
//    how many cases the model is behind in and, by region, the geometric mean of model / plain.
//    Noise seeds 7 to 10, or from the one given after '@' (a check that a rule does not fit the
//    usual seeds alone).
// 2. The rendered photo case (tests/tool/support/photo_case.h): detected centres, then the distortion and
//    anti-distortion meshes against the truth at the nodes inside the dots' hull.
// 3. Round trip and time of buildMesh on a 60 x 34 grid.
// 4. The dot check on profiles of real lenses (model_synthetic.h, kRealLensProfiles), each grid
//    spread over a 1920 x 1080 display: on clean and noisy centres the worst dot and the verdict
//    (a sound dot must never be refused), and a dot moved by 0.6 display px inside the grid and
//    on its border, and by 4 px in a corner: the dot named and the verdict. Then a survey of 300
//    random real-like lenses per grid (ptlens a, b, c and the radial k1, k2 forms, the display's
//    corners at r 1.4 to 2 off the lens centre by up to a tenth, perspective, centre noise up to
//    0.05 photo px; no lens that folds or bends by more than 30 %): how often a sound grid is
//    refused or warned about, and how often a moved dot is handled wrongly (0.6 px anywhere but
//    a corner: not refused by name; 0.25 px at 0.02 px noise at most: not named or refused; a
//    corner moved by 4 px: not named, or a refusal).
//
//   model_bench [all | 60x34 | 20x12 | 11x9 | lenses[:GRID][@SEED] | photo | time | dots]   (default all)
#include "detection/detect.h"
#include "detection/grid.h"
#include "mesh/mesh.h"
#include "model/dot_check.h"
#include "model/model.h"
#include "model_synthetic.h"
#include "photo_case.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace morvex;

namespace {

using synthetic::CaseErrors;
using synthetic::ErrorStats;
using synthetic::GridCase;

struct Variant {
    const char *name;
    ModelOptions options;
};

std::vector<Variant> variants()
{
    ModelOptions model, plain, linear;
    plain.continuation = Continuation::EndPieces;
    linear.continuation = Continuation::Linear;
    return {{"model", model}, {"plain spline", plain}, {"plain spline, linear", linear}};
}

void lensTable(const GridCase &g)
{
    const PointGrid display = synthetic::displayGrid(g.rows, g.cols, g.pitchX, g.pitchY, 0.5 * g.pitchX, 0.5 * g.pitchY);
    const double width = g.cols * g.pitchX, height = g.rows * g.pitchY;
    std::printf("\n%s dots, pitch %.0f x %.0f px; errors in display px: RMS / max\n", g.name, g.pitchX, g.pitchY);
    std::printf("  %-42s %-5s %-21s %-17s %-17s %-17s %-17s %-8s\n", "lens", "noise", "variant", "inside",
                "outer cells max", "1 pitch out", "2 pitches out", "3 out");
    std::vector<synthetic::LensCase> lenses(std::begin(synthetic::kLensCases), std::end(synthetic::kLensCases));
    lenses.insert(lenses.end(), std::begin(synthetic::kOutsideFamilyCases), std::end(synthetic::kOutsideFamilyCases));
    for (const synthetic::LensCase &lensCase : lenses) {
        if (std::strcmp(lensCase.name, "none") == 0)
            continue;
        const synthetic::Lens lens = synthetic::makeLens(lensCase, width, height);
        const double scale = fitSimilarity(display, synthetic::photoGrid(display, lens)).magnification();
        for (const double sigma : {0.0, 0.02, 0.05}) {
            const int seeds = sigma > 0 ? 4 : 1;
            const std::vector<Variant> all = variants();
            std::vector<CaseErrors> rows(all.size());
            std::string note;
            for (int seed = 0; seed < seeds; ++seed) {
                const PointGrid photo = synthetic::photoGrid(display, lens, sigma, 7 + seed);
                for (std::size_t v = 0; v < all.size(); ++v) {
                    const DistortionModel f(display, photo, all[v].options);
                    synthetic::addErrors(rows[v], f, lens, scale, g.rows, g.cols, 0.25);
                    if (v == 0 && seed == 0) {
                        const ModelSummary &m = f.summary();
                        char text[160];
                        std::snprintf(text, sizeof text, "G %d, outside: %s (%.4f), T %.0f, lambda %.3g, freedom %.2f",
                                      m.insideDegree, outsideName(m.outside, m.outsideDegree).c_str(), m.outsideScorePx,
                                      m.handOverPitches, m.smoothing, m.freedom);
                        note = text;
                    }
                }
            }
            for (std::size_t v = 0; v < all.size(); ++v) {
                const CaseErrors &r = rows[v];
                std::printf("  %-42s %-5.2f %-21s %7.4f / %7.4f  %7.4f           %7.4f / %7.4f  %7.4f / %7.4f  %7.4f  %s\n",
                            v == 0 ? lensCase.name : "", sigma, all[v].name, r.inside.rms(), r.inside.max,
                            r.outerCells.max, r.ring[0].rms(), r.ring[0].max, r.ring[1].rms(), r.ring[1].max,
                            r.ring[2].max, v == 0 ? note.c_str() : "");
            }
        }
    }
}

// Profiles of real lenses (model_synthetic.h) on coarse and fine grids spread over a 1920 x 1080
// display, the model against the plain spline continued linearly (the route of a plain
// interpolating spline through the same centres): display px by region, inside the hull every
// quarter pitch, on the rings one and two pitches out, and beyond (the rings 3 to 6 pitches out),
// every half pitch; RMS / max over four noise seeds.
void realLensTable(const std::string &only, unsigned firstSeed)
{
    struct Layout {
        const char *name;
        int rows, cols;
    };
    const Layout layouts[] = {{"20x12", 12, 20}, {"56x30", 30, 56}, {"60x34", 34, 60}};
    std::printf("\nreal-lens profiles over a 1920 x 1080 display, display px, RMS / max; model | plain spline (linear)\n");
    std::printf("  %-26s %-6s %-5s %-31s %-31s %-31s %-31s\n", "lens", "grid", "noise", "inside", "1 pitch out",
                "2 pitches out", "3 to 6 pitches out");
    struct {
        int cases = 0, casesBehind = 0;
        int behind[4] = {};
        double logRatio[4][2] = {}; // log(model / plain spline), RMS and max
    } summary;
    for (const synthetic::LensCase &lensCase : synthetic::kRealLensProfiles)
        for (const Layout &layout : layouts) {
            if (!only.empty() && only != layout.name)
                continue;
            const double pitchX = 1920.0 / layout.cols, pitchY = 1080.0 / layout.rows;
            const PointGrid display =
                synthetic::displayGrid(layout.rows, layout.cols, pitchX, pitchY, 0.5 * pitchX, 0.5 * pitchY);
            const synthetic::Lens lens = synthetic::makeLens(lensCase, 1920.0, 1080.0);
            const double scale = fitSimilarity(display, synthetic::photoGrid(display, lens)).magnification();
            for (const double sigma : {0.0, 0.02}) {
                ErrorStats stats[2][4];
                std::string note;
                const int seeds = sigma > 0 ? 4 : 1;
                for (int seed = 0; seed < seeds; ++seed) {
                    const PointGrid photo = synthetic::photoGrid(display, lens, sigma, firstSeed + seed);
                    ModelOptions linear;
                    linear.continuation = Continuation::Linear;
                    for (int v = 0; v < 2; ++v) {
                        const DistortionModel f(display, photo, v == 0 ? ModelOptions{} : linear);
                        auto measure = [&](const std::vector<Point> &points, ErrorStats &e) {
                            for (const Point &u : points) {
                                const Point p = f.displayGrid().toDisplay(u);
                                e.add(length(f(p) - lens(p)) / scale);
                            }
                        };
                        measure(synthetic::InsidePoints(layout.rows, layout.cols, 0.25).all, stats[v][0]);
                        measure(synthetic::ringPoints(layout.rows, layout.cols, 1), stats[v][1]);
                        measure(synthetic::ringPoints(layout.rows, layout.cols, 2), stats[v][2]);
                        for (int ring = 3; ring <= 6; ++ring)
                            measure(synthetic::ringPoints(layout.rows, layout.cols, ring), stats[v][3]);
                        if (v == 0 && seed == 0) {
                            const ModelSummary &m = f.summary();
                            char text[64];
                            std::snprintf(text, sizeof text, "%s, T %d, score %.4f, fit %.4f",
                                          m.handBack ? "hands back" : m.straight ? "straight" : "curved",
                                          int(m.handOverPitches), m.outsideScorePx, m.fitRmsPx);
                            note = outsideName(m.outside, m.outsideDegree) + (m.cornerCubics ? " (corner bicubics)" : "") +
                                   ", " + text;
                        }
                    }
                }
                std::string cells;
                bool anyBehind = false;
                for (int region = 0; region < 4; ++region) {
                    char cell[64];
                    const ErrorStats &a = stats[0][region], &b = stats[1][region];
                    const bool behind = a.max > 1.02 * b.max + 1e-4 || a.rms() > 1.02 * b.rms() + 1e-4;
                    anyBehind = anyBehind || behind;
                    summary.behind[region] += behind;
                    summary.logRatio[region][0] += std::log(std::max(a.rms(), 1e-4) / std::max(b.rms(), 1e-4));
                    summary.logRatio[region][1] += std::log(std::max(a.max, 1e-4) / std::max(b.max, 1e-4));
                    std::snprintf(cell, sizeof cell, "%6.3f/%6.3f | %6.3f/%6.3f%s ", a.rms(), a.max, b.rms(), b.max,
                                  behind ? "*" : " ");
                    cells += cell;
                }
                std::printf("  %-26s %-6s %-5.2f %s %s\n", lensCase.name, layout.name, sigma, cells.c_str(), note.c_str());
                ++summary.cases;
                summary.casesBehind += anyBehind;
            }
        }
    std::printf("  * the model behind the plain spline (by more than 2 %%) in that region\n");
    std::printf("  %d cases, %d behind somewhere; by region (inside, 1, 2, 3 to 6 pitches out): behind", summary.cases,
                summary.casesBehind);
    for (const int behind : summary.behind)
        std::printf(" %d", behind);
    std::printf("; model / plain spline, geometric mean of RMS / max:");
    for (const auto &ratio : summary.logRatio)
        std::printf(" %.3f / %.3f", std::exp(ratio[0] / summary.cases), std::exp(ratio[1] / summary.cases));
    std::printf("\n");
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The rendered photo case: detection, then both meshes against the truth, for the model and
// the plain spline on the same detected centres.
void photoCase()
{
    const test::PhotoCase c = test::strongLensPhotoCase();
    const auto t0 = std::chrono::steady_clock::now();
    const GrayImage image = renderPhoto(c.pattern, test::toDisplayMap(c.camera), c.photo);
    const auto t1 = std::chrono::steady_clock::now();
    DetectOptions detectOptions;
    detectOptions.expectedDots = c.pattern.rows * c.pattern.cols;
    const PointGrid found = orderGrid(detectDots(image, detectOptions).dots, {c.pattern.rows, c.pattern.cols}).grid;
    const PointGrid display = test::displayDots(c.pattern);
    const PointGrid truth = test::truePhotoDots(c);
    ErrorStats centres;
    for (std::size_t k = 0; k < truth.points.size(); ++k)
        centres.add(length(found.points[k] - truth.points[k]));
    std::printf("\nphoto case: %d x %d dots, pitch %.0f x %.0f px, display %d x %d, photo %d x %d (rendered in %.1f s)\n"
                "  detected centres: RMS %.4f, max %.4f photo px against the truth\n",
                c.pattern.cols, c.pattern.rows, c.pattern.pitchX, c.pattern.pitchY, c.pattern.width, c.pattern.height,
                c.photo.width, c.photo.height, seconds(t1 - t0), centres.rms(), centres.max);

    const Similarity trueSimilarity = fitSimilarity(display, truth);
    const ZoomRotation zoom(c.mesh);
    const double left = c.pattern.startX, top = c.pattern.startY;
    const double right = left + (c.pattern.cols - 1) * c.pattern.pitchX;
    const double bottom = top + (c.pattern.rows - 1) * c.pattern.pitchY;
    auto insideHull = [&](Point p) { return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom; };
    const std::uint32_t nodeCols = static_cast<std::uint32_t>(nodeCount(c.mesh.width, c.mesh.blockWidth));
    const std::uint32_t nodeRows = static_cast<std::uint32_t>(nodeCount(c.mesh.height, c.mesh.blockHeight));
    for (const bool exact : {false, true})
    for (const Variant &variant : variants()) {
        if (variant.options.continuation == Continuation::Linear)
            continue; // the same as the plain spline inside the hull
        const PointGrid &centres = exact ? truth : found;
        const DistortionModel f(display, centres, variant.options);
        const Similarity g = fitSimilarity(display, centres);
        ErrorStats forward, reverse;
        for (std::uint32_t m = 0; m < nodeRows; ++m)
            for (std::uint32_t n = 0; n < nodeCols; ++n) {
                const Point p{double(n) * c.mesh.blockWidth, double(m) * c.mesh.blockHeight};
                if (insideHull(p)) {
                    const Point mesh = zoom.applyInverse(g.applyInverse(f(p)));
                    forward.add(length(mesh - zoom.applyInverse(trueSimilarity.applyInverse(c.camera.toPhoto(p)))));
                }
                const Point reverseTruth = c.camera.toDisplay(trueSimilarity.apply(zoom.apply(p)));
                if (insideHull(reverseTruth))
                    reverse.add(length(f.inverse(g.apply(zoom.apply(p)), zoom.apply(p)) - reverseTruth));
            }
        // Every quarter pitch inside the hull: the mesh nodes of other layouts fall anywhere,
        // also on the outermost dot column.
        ErrorStats denseForward, denseReverse;
        for (double y = top; y <= bottom + 1e-9; y += 0.25 * c.pattern.pitchY)
            for (double x = left; x <= right + 1e-9; x += 0.25 * c.pattern.pitchX) {
                const Point p{x, y};
                denseForward.add(length(g.applyInverse(f(p)) - trueSimilarity.applyInverse(c.camera.toPhoto(p))));
                // The display point seen at ideal position q = the true R(p).
                const Point q = trueSimilarity.applyInverse(c.camera.toPhoto(p));
                denseReverse.add(length(f.inverse(g.apply(q), q) - p));
            }
        std::printf("  %-27s mesh nodes: forward %.4f / %.4f, reverse %.4f / %.4f; every quarter pitch: forward "
                    "%.4f / %.4f, reverse %.4f / %.4f (display px inside the dots' hull, RMS / max)\n",
                    (std::string(variant.name) + (exact ? ", true centres" : "")).c_str(), forward.rms(), forward.max, reverse.rms(), reverse.max, denseForward.rms(),
                    denseForward.max, denseReverse.rms(), denseReverse.max);
    }
}

void timing()
{
    const int rows = 34, cols = 60;
    const double pitch = 32.0, width = cols * pitch, height = rows * pitch;
    const PointGrid display = synthetic::displayGrid(rows, cols, pitch, pitch, 0.5 * pitch, 0.5 * pitch);
    const synthetic::Lens lens = synthetic::makeLens(synthetic::kLensCases[2], width, height);
    const PointGrid photo = synthetic::photoGrid(display, lens, 0.02, 7);
    std::printf("\nstrong barrel, 0.02 px noise, %d x %d dots, 32 px pitch:\n", cols, rows);
    double modelTime = 1e9;
    for (int repeat = 0; repeat < 20; ++repeat) {
        const auto t0 = std::chrono::steady_clock::now();
        const DistortionModel f(display, photo);
        modelTime = std::min(modelTime, seconds(std::chrono::steady_clock::now() - t0));
    }
    std::printf("  the model alone: %.2f ms\n", 1e3 * modelTime);
    for (const std::uint32_t zoom : {1024u, 1229u}) {
        MeshParams params;
        params.width = static_cast<std::uint32_t>(width);
        params.height = static_cast<std::uint32_t>(height);
        params.blockWidth = params.blockHeight = static_cast<std::uint32_t>(pitch);
        params.zoom = zoom;
        params.thetaDegrees = 1.5;
        MeshFile forward, reverse;
        double forwardTime = 1e9, reverseTime = 1e9;
        for (int repeat = 0; repeat < 20; ++repeat) {
            params.reverse = false;
            const auto t0 = std::chrono::steady_clock::now();
            forward = buildMesh(display, photo, params);
            const auto t1 = std::chrono::steady_clock::now();
            params.reverse = true;
            reverse = buildMesh(display, photo, params);
            const auto t2 = std::chrono::steady_clock::now();
            forwardTime = std::min(forwardTime, seconds(t1 - t0));
            reverseTime = std::min(reverseTime, seconds(t2 - t1));
        }
        // The forward map at the reverse nodes must give the nodes back (evaluated exactly, not
        // interpolated from the forward mesh).
        const DisplayWarp warp(display, photo, params);
        double worst = 0.0;
        for (std::size_t k = 0; k < reverse.nodes.size(); ++k) {
            const Point node{double(k % reverse.cols) * params.blockWidth, double(k / reverse.cols) * params.blockHeight};
            worst = std::max(worst, length(warp.distortion(reverse.nodes[k]) - node));
        }
        std::printf("  zoom %u/1024, 1.5 deg: %u x %u nodes; buildMesh %.2f ms forward, %.2f ms reverse; "
                    "forward(reverse(p)) - p max %.2e px\n",
                    zoom, forward.cols, forward.rows, 1e3 * forwardTime, 1e3 * reverseTime, worst);
    }
}

// One dot check's outcome in a few words: the dot refused, or else the one named first, or else
// the worst; its residual, (row, column) from 1 and how many more dots are named.
std::string verdict(const DotCheck &check)
{
    const DotResidual *shown = check.suspects.empty() ? &check.worst : &check.suspects.front();
    std::string outcome = check.suspects.empty() ? "ok" : "warned";
    for (const DotResidual &dot : check.suspects)
        if (dot.isolated && !dot.corner && dot.displayPx > kDefaultMaxDotErrorPx &&
            (outcome != "REFUSED" || dot.displayPx > shown->displayPx)) {
            outcome = "REFUSED";
            shown = &dot;
        }
    char text[96];
    std::snprintf(text, sizeof text, "%-7s %.3f (%d,%d)%s", outcome.c_str(), shown->displayPx, shown->row, shown->col,
                  check.suspects.size() > 1 ? (" +" + std::to_string(check.suspects.size() - 1)).c_str() : "");
    return text;
}

void dotCheckTable()
{
    std::printf("\ndot check on real-lens profiles (display px; limit %.1f): the dot named first or the worst, "
                "(row, column) from 1, +N more named\n",
                kDefaultMaxDotErrorPx);
    std::printf("  %-20s %-6s %-5s %-28s %-28s %-28s %-28s\n", "lens", "grid", "noise", "clean",
                "inner dot 0.6 px", "border dot 0.6 px", "corner dot 4 px");
    for (const synthetic::LensCase &lensCase : synthetic::kRealLensProfiles)
        for (const GridCase &g : synthetic::kGridCases) {
            const double pitchX = 1920.0 / g.cols, pitchY = 1080.0 / g.rows;
            const PointGrid display = synthetic::displayGrid(g.rows, g.cols, pitchX, pitchY, 0.5 * pitchX, 0.5 * pitchY);
            const synthetic::Lens lens = synthetic::makeLens(lensCase, 1920.0, 1080.0);
            for (const double sigma : {0.0, 0.02, 0.05}) {
                const PointGrid photo = synthetic::photoGrid(display, lens, sigma, 11);
                const DistortionModel model(display, photo);
                std::string row = verdict(checkDots(model, display, photo));
                const struct {
                    int row, col;
                    double shift;
                } places[] = {{g.rows / 2, g.cols / 3, 0.6}, {g.rows / 3, g.cols - 1, 0.6}, {g.rows - 1, 0, 4.0}};
                for (const auto &place : places) {
                    Eigen::Matrix2d j;
                    model.evaluate(display.at(place.row, place.col), &j);
                    const Eigen::Vector2d move = j * Eigen::Vector2d(0.8 * place.shift, 0.6 * place.shift);
                    PointGrid damaged = photo;
                    damaged.at(place.row, place.col) = damaged.at(place.row, place.col) + Point{move(0), move(1)};
                    row += "  " + verdict(checkDots(DistortionModel(display, damaged), display, damaged));
                    char at[40];
                    std::snprintf(at, sizeof at, " [%d,%d]", place.row + 1, place.col + 1);
                    row += at;
                }
                std::printf("  %-20s %-6s %-5.2f %s\n", lensCase.name, g.name, sigma, row.c_str());
            }
        }
}

// A random lens of the survey, or none (false) when it folds over the display or bends more
// than 30 % between its centre and the display's corners.
bool surveyLens(std::mt19937 &random, int n, synthetic::Lens &lens)
{
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(random); };
    const double a = uniform(-0.02, 0.08), b = uniform(-0.12, 0.06), c = uniform(-0.03, 0.03);
    const double scale = uniform(1.4, 2.0), tilt = uniform(0.0, 0.2), off = uniform(0.0, 0.1);
    synthetic::LensCase lensCase{"", 0.0, a, b, c, tilt, synthetic::Lens::Form::PtLens, scale};
    if (n % 3 != 0)
        lensCase = {"", uniform(-0.1, 0.1), n % 3 == 2 ? uniform(-0.03, 0.03) : 0.0, 0.0, 0.0, tilt,
                    synthetic::Lens::Form::Polynomial, scale};
    lensCase.centreShift = {off * std::cos(n), off * std::sin(n)};
    lens = synthetic::makeLens(lensCase, 1920.0, 1080.0);
    double reach = 0.0; // the largest r over the display
    for (double x = 0.0; x <= 1.0; x += 0.1)
        for (double y = 0.0; y <= 1.0; y += 0.1) {
            const Eigen::Vector3d w = lens.toPlane * Eigen::Vector3d(x * 1920.0, y * 1080.0, 1.0);
            reach = std::max(reach, lens.radiusScale * std::hypot(w(0) / w(2), w(1) / w(2)));
        }
    const bool ptlens = lensCase.form == synthetic::Lens::Form::PtLens;
    const double k1 = lensCase.k1, k2 = lensCase.k2, d = 1.0 - a - b - c;
    for (double r = 0.0; r <= reach; r += 0.01) {
        const double slope = ptlens ? (4 * a * r * r * r + 3 * b * r * r + 2 * c * r + d) / d : 1 + 3 * k1 * r * r + 5 * k2 * r * r * r * r;
        const double ratio = ptlens ? (a * r * r * r + b * r * r + c * r + d) / d : 1 + k1 * r * r + k2 * r * r * r * r;
        if (slope < 0.5 || std::abs(ratio - 1.0) > 0.3)
            return false;
    }
    return true;
}

void dotCheckSurvey()
{
    std::printf("\ndot check on random real-like lenses, each grid over a 1920 x 1080 display: cases handled wrongly\n");
    std::printf("  %-6s %-6s %-20s %-20s %-20s %-20s %-20s\n", "grid", "lenses", "sound grid refused", "sound grid warned",
                "0.6 px not refused", "0.25 px not named", "corner 4 px wrong");
    for (const GridCase &g : synthetic::kGridCases) {
        const double pitchX = 1920.0 / g.cols, pitchY = 1080.0 / g.rows;
        const PointGrid display = synthetic::displayGrid(g.rows, g.cols, pitchX, pitchY, 0.5 * pitchX, 0.5 * pitchY);
        std::mt19937 random(1);
        int lenses = 0, refused = 0, warned = 0, wrong[3] = {0, 0, 0};
        for (int n = 0; n < 300; ++n) {
            synthetic::Lens lens;
            if (!surveyLens(random, n, lens))
                continue;
            ++lenses;
            const double sigma = std::uniform_real_distribution<double>(0.0, 0.05)(random);
            const PointGrid photo = synthetic::photoGrid(display, lens, sigma, 3 + unsigned(n));
            const DistortionModel model(display, photo);
            const std::string clean = verdict(checkDots(model, display, photo));
            refused += clean.rfind("REFUSED", 0) == 0;
            warned += clean.rfind("warned", 0) == 0;
            // A dot moved: anywhere but a corner by 0.6 px, by 0.25 px (noise at most 0.02 photo px), a corner by 4 px.
            for (int kind = 0; kind < 3; ++kind) {
                int row, col;
                do {
                    row = std::uniform_int_distribution<int>(0, g.rows - 1)(random);
                    col = std::uniform_int_distribution<int>(0, g.cols - 1)(random);
                } while (((row == 0 || row == g.rows - 1) && (col == 0 || col == g.cols - 1)) != (kind == 2));
                const double shift = kind == 0 ? 0.6 : kind == 1 ? 0.25 : 4.0;
                const double angle = std::uniform_real_distribution<double>(0.0, 2.0 * kPi)(random);
                PointGrid damaged = kind == 1 ? synthetic::photoGrid(display, lens, 0.4 * sigma, 3 + unsigned(n)) : photo;
                Eigen::Matrix2d j;
                model.evaluate(display.at(row, col), &j);
                const Eigen::Vector2d by = j * Eigen::Vector2d(shift * std::cos(angle), shift * std::sin(angle));
                damaged.at(row, col) = damaged.at(row, col) + Point{by(0), by(1)};
                const DotCheck check = checkDots(DistortionModel(display, damaged), display, damaged);
                const std::string said = verdict(check);
                char place[32];
                std::snprintf(place, sizeof place, "(%d,%d)", row + 1, col + 1);
                const bool named = std::any_of(check.suspects.begin(), check.suspects.end(),
                                               [&](const DotResidual &r) { return r.row == row + 1 && r.col == col + 1; });
                const bool right = kind == 0 ? said.rfind("REFUSED", 0) == 0 && said.find(place) != std::string::npos
                                             : named && said.rfind("REFUSED", 0) != 0;
                wrong[kind] += !right;
            }
        }
        std::printf("  %-6s %-6d %-20d %-20d %-20d %-20d %-20d\n", g.name, lenses, refused, warned, wrong[0], wrong[1], wrong[2]);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const std::string what = argc > 1 ? argv[1] : "all";
    for (const GridCase &g : synthetic::kGridCases)
        if (what == "all" || what == g.name)
            lensTable(g);
    if (what == "all" || what.rfind("lenses", 0) == 0) {
        const std::size_t at = what.find('@');
        const std::string grid = what.substr(0, at);
        const unsigned firstSeed = at == std::string::npos ? 7u : static_cast<unsigned>(std::stoul(what.substr(at + 1)));
        realLensTable(grid.size() > 7 ? grid.substr(7) : std::string(), firstSeed);
    }
    if (what == "all" || what == "photo")
        photoCase();
    if (what == "all" || what == "time")
        timing();
    if (what == "all" || what == "dots") {
        dotCheckTable();
        dotCheckSurvey();
    }
    return 0;
}
