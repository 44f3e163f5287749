// f, the map from display pixels to photo pixels measured by the dot grid: f(P(i,j)) ~ C(i,j).
//
// A display point p goes to index coordinates u = A^-1(p - o) (the affine fit of P, see fits.h).
// The map has four zones, nested boxes around the dots' hull in index coordinates (distances
// counted per axis, in pitches):
//
//   inside the hull:   f = S, the not-a-knot bicubic spline over the dots alone through their
//                      photo positions, smoothed towards a global model G by penalised least
//                      squares where the dots are noisy: lambda by generalised cross-validation,
//                      G's degree by leave-one-out cross-validation; clean dots are
//                      interpolated. Nothing outside the hull changes S.
//   0 to 2 pitches:    f = E + w (S_lin - E_lin), E the continuation, S_lin and E_lin both
//                      continued linearly along each axis from the hull, w = s(du) s(dv) with
//                      s going smoothly (C1) from 1 on the outer dots to 0 two pitches out.
//                      The spline's own continuations (E = S_lin or S's border cubics) need no
//                      fade: f = E. Beyond a corner the border cubics continue as a Boolean sum,
//                      each axis's cubic with the other's linear continuation, unless the
//                      evidence keeps the corner cells' bicubics (which multiply the corner dots'
//                      noise by the gains of both axes).
//   2 to T pitches:    f = F, E continued linearly along each axis from the box two pitches
//                      out (value, slope and mixed derivative there): the evidence for E reaches
//                      two pitches only, and its curvature extrapolated further grows faster
//                      than a lens bends, where a straight line misses by the lens's own
//                      curvature (as a plain spline's linear continuation does, but from two
//                      pitches out rather than from the outer dots). Where the dots' outer rings
//                      say so (below), f = E with its own curvature, or F hands back to S_lin
//                      over the next two pitches, F_back = S_lin + w' (F - S_lin), w' the fade
//                      w measured from the box two pitches out.
//   beyond T:          f = H + X(F - H), H the homography of the dots and X the continuation from
//                      the box at T with a slope that levels off (tanh), so f is the homography
//                      plus a bounded offset far out: it cannot fold there, and its inverse
//                      exists at any point the homography reaches.
//
// E is chosen by evidence: the dots without their outer two rings are fitted the same way and
// each candidate predicts the left-out rings. The candidates are the global model of each degree
// (degree 1 is the homography alone), and the spline's linear and cubic continuations. Another
// continuation replaces the linear one only when it predicts clearly better (RMS and worst dot),
// and then also predicts the outer ring from all the other dots no worse than the linear one (the
// inner grid is smaller than the one continued); between near equals the global model is
// preferred, and among global models the degree the information criterion gives all the dots.
// The cubic keeps the corner cells' bicubics unless the Boolean sum predicts the left-out corners
// better by more than near equals differ. Grids under 12 dots across keep the linear continuation. On grids of 16 dots across or more,
// the dots without their outer four rings predict the two outermost, beyond their fade: E's own
// curvature is kept where it predicts them clearly better than F, and F hands back to S_lin where
// it predicts them worse than S_lin does (RMS or worst dot). On smaller grids a global model that
// predicted the left-out rings within the centres' noise (a lens of its family) and stays tame
// past the fade is kept as it is, f = E, and F goes on straight otherwise. T is as far as the
// far map stays tame (its Jacobian within a factor of four of the homography's, without folding)
// and the hand-over does not fold either; a continuation that folds near the dots gives way to
// the linear one, then to the homography. The map is C1.
//
// Continuation::EndPieces and ::Linear replace all this by a plain interpolating spline of C
// (not-a-knot, no smoothing) that beyond the outer dots continues its border cubics, or its
// border value and slope; they are kept as references (benchmarks, tests), not for meshes.
#pragma once

#include "base/geometry.h"
#include "model/fits.h"
#include "model/spline.h"

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace morvex {

enum class Continuation { Global, EndPieces, Linear };

// How f continues beyond the outer dots. Linear and Cubic continue the inside map S with its
// border value and slope, or with its border cells' cubics (faithful with clean dots, but it
// magnifies centre noise).
enum class Outside { ByEvidence, GlobalModel, Homography, Linear, Cubic };

// Smoothing chosen by generalised cross-validation (ModelOptions::smoothing).
constexpr double kSmoothingByGcv = -1.0;

struct ModelOptions {
    Continuation continuation = Continuation::Global;
    GlobalModelOptions global;
    // Lambda of the lattice smoother of the residuals (spline.h): kSmoothingByGcv to choose it
    // from the dots, 0 to interpolate every dot, or a fixed value.
    double smoothing = kSmoothingByGcv;
    int smoothingDegree = 0; // the global model the dots are smoothed towards; 0: chosen
    // Per dot, row-major, how far below lambda its smoothing goes (inside_fit.h); empty: chosen.
    std::vector<double> smoothingLevels;
    Outside outside = Outside::ByEvidence; // forced for tests and benchmarks
    int outsideDegree = 0;                 // with Outside::GlobalModel; 0: the smoothing target's
    // With Outside::Cubic: beyond the hull's corners the corner cells' bicubics, else each axis's
    // border cubic with the other's linear continuation (ByEvidence chooses).
    bool cornerCubics = false;
    // Beyond the fade: 1, F goes on straight; 0, f = E (E's own curvature); -1: chosen from the
    // evidence.
    int straight = -1;
    // Beyond the fade F hands back to the linear continuation of the dots' spline over two more
    // pitches (with straight): 1 or 0; -1: chosen from the evidence.
    int handBack = -1;
    // T, where the map hands over to the homography; 0: chosen from the continuation's tameness.
    double handOverPitches = 0.0;
};

// What was chosen, for the log; lengths in photo px unless named otherwise.
struct ModelSummary {
    int insideDegree = 1;        // degree of G, the global model the dots are smoothed towards
    Outside outside = Outside::GlobalModel; // the continuation used (never ByEvidence)
    int outsideDegree = 0;       // its degree for Outside::GlobalModel
    bool cornerCubics = false;   // Outside::Cubic beyond the corners: the corner cells' bicubics
    double outsideScorePx = 0.0; // RMS with which it predicted the left-out rings (0: not tested)
    int leftOutRings = 0;        // rings left out for that test (0: grid too small)
    double smoothing = 0.0;      // lambda; 0 interpolates
    double freedom = 1.0;        // share of the dots' freedom the fit keeps: 1 interpolates
    std::vector<double> smoothingLevels; // per dot, how far below lambda its smoothing went
    double fitRmsPx = 0.0;       // |f(P) - C| over the dots: what the smoothing moved them by
    double fitMaxPx = 0.0;
    double handOverPitches = 0.0; // T: beyond it the map hands over to the homography
    bool straight = true;         // beyond the fade F goes on straight, else f = E
    bool handBack = false;        // and hands back to the linear continuation two pitches further
};

std::string outsideName(Outside outside, int degree);

// The options that make a model with exactly these choices (smoothing, degrees, continuation,
// hand-over), so that it is a fixed function of the dots' photo positions: what a change of one
// centre does to the map can then be measured without the choices moving with it.
ModelOptions frozenChoices(const ModelSummary &chosen);

class DistortionModel {
public:
    // display and photo: the same rows x cols dots (rows, cols >= 3). Throws ToolError(Detection)
    // when the display dots are not a regular grid (fitRegularGrid).
    DistortionModel(const PointGrid &display, const PointGrid &photo, const ModelOptions &options = {});

    Point operator()(Point display) const { return evaluate(display, nullptr); }
    // f(display); jacobian (optional) is d(photo)/d(display).
    Point evaluate(Point display, Eigen::Matrix2d *jacobian) const;

    // The display point x with f(x) = photo, by damped Newton iterations from start; throws
    // ToolError(Detection) when they do not converge or end where f folds over (its Jacobian
    // changes orientation), naming the point.
    Point inverse(Point photo, Point start) const;

    // True when f keeps the orientation it has at the grid centre at this display point, i.e.
    // f does not fold over there.
    bool keepsOrientation(Point display) const;

    // How far a display point lies beyond the dots, in pitches along the farther axis (0 inside).
    double pitchesOutside(Point display) const;

    const GridAffine &displayGrid() const { return grid_; }
    const GlobalModel &globalModel() const { return global_; }
    // The fits of every degree behind the global model (null for the references).
    const GlobalFamily *globalFamily() const { return family_.get(); }
    const ModelSummary &summary() const { return summary_; }
    // Largest |f(P) - S-target| over the dots after fitting, photo px (rounding level): how
    // closely the spline meets the (smoothed) values it was fitted to.
    double dotMismatchPx() const { return dotMismatchPx_; }

    // Zones, in pitches beyond the hull, exposed for tests.
    static constexpr double kFadePitches = 2.0;

private:
    // Fits S and its smoothing target G to the dots, then chooses the continuation E.
    void fitInsideAndBeyond(const std::vector<Point> &index, const std::vector<Point> &photo);
    Point evaluateIndex(Point index, Eigen::Matrix2d *jacobian) const;
    // Sets T as far as the continuation stays tame and the hand-over keeps orientation; falls
    // back to the linear continuation, then the homography, when the chosen one folds.
    void chooseHandOver();
    bool keepsOrientationAt(Point index) const;
    // On the rings from the hull out to the fade's end.
    bool keepsOrientationNear() const;
    // At probes out from the ring at T, as far as mesh nodes may lie.
    bool keepsOrientationBeyondHandOver() const;
    void fallBackFromFold();

    ModelOptions options_;
    GridAffine grid_;
    int rows_ = 0;
    int cols_ = 0;
    std::shared_ptr<const GlobalFamily> family_;
    GlobalModel global_;       // G, the smoothing target
    GridSpline spline_;        // S, through the smoothed photo positions (the references: raw)
    Outside outside_ = Outside::GlobalModel;
    GlobalModel continuation_; // E for Outside::GlobalModel and ::Homography
    bool straight_ = true;     // beyond the fade F goes on straight, else f = E
    bool cornerCubics_ = false; // Outside::Cubic beyond the corners (NearField)
    bool handBack_ = false;     // F hands back to the linear continuation (NearField)
    GlobalModel homography_;   // H, degree 1
    double handOver_ = kFadePitches; // T
    Point hullLo_, hullHi_;          // the dots' extent in index coordinates
    double orientation_ = 1.0;
    double dotMismatchPx_ = 0.0;
    ModelSummary summary_;
};

} // namespace morvex
