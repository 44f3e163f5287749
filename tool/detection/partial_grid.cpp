#include "detection/partial_grid.h"

#include "base/errors.h"
#include "detection/centroid.h"
#include "detection/projected.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace morvex {
namespace {


// The marker's recentring takes each marker dot's contrast gradient from the dots within this
// many places of it (marker.h): all of them must be there.
constexpr int kMarkerReach = 2;

std::string spanText(GridShape s) { return std::to_string(s.cols) + " x " + std::to_string(s.rows); }

double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }

// The lattice laid into a grid of `seen` with its first place at (top, left); holes hold no dot.
struct Laid {
    GridResult grid;
    std::vector<char> present;
};

Laid lay(const LatticeSketch &lattice, GridShape seen, int top, int left)
{
    Laid laid;
    laid.grid.grid = PointGrid(seen);
    laid.grid.dots.resize(static_cast<std::size_t>(seen.count()));
    laid.grid.dotIndex.assign(static_cast<std::size_t>(seen.count()), -1);
    laid.present.assign(static_cast<std::size_t>(seen.count()), 0);
    for (const PlacedDot &d : lattice.placed) {
        const std::size_t k = static_cast<std::size_t>(top + d.row) * seen.cols + (left + d.col);
        laid.grid.grid.points[k] = d.centre;
        laid.grid.dots[k] = d.dot;
        laid.present[k] = 1;
    }
    return laid;
}

// The display's places in the photo's order of orientation o: which seen place each one is.
std::vector<std::size_t> seenIndex(Orientation o, GridShape display)
{
    const GridShape seen = seenShape(o, display);
    std::vector<std::size_t> at(static_cast<std::size_t>(display.count()));
    for (int i = 0; i < display.rows; ++i)
        for (int j = 0; j < display.cols; ++j) {
            const GridPlace p = seenPlace(o, display, {i, j});
            at[static_cast<std::size_t>(i) * display.cols + j] = static_cast<std::size_t>(p.row) * seen.cols + p.col;
        }
    return at;
}

struct Placement {
    GridShape seen;
    int top = 0, left = 0;
    Orientation orientation;
    MarkerReading marker;
};

// Every place the lattice fits in a grid of `seen`.
template <class Visit>
void eachPlace(const LatticeSketch &lattice, GridShape seen, Visit visit)
{
    for (int top = 0; top + lattice.extent.rows <= seen.rows; ++top)
        for (int left = 0; left + lattice.extent.cols <= seen.cols; ++left)
            visit(top, left);
}

bool fits(const LatticeSketch &lattice, GridShape seen)
{
    return lattice.extent.rows <= seen.rows && lattice.extent.cols <= seen.cols;
}

// The marker as the lattice laid at (top, left) in orientation o shows it, from the dots expected
// there alone: a dot cut beside a whole one makes that look larger.
MarkerReading markerAt(const LatticeSketch &lattice, GridShape display, const std::vector<char> &expected, Orientation o,
                       int top, int left)
{
    Laid laid = lay(lattice, seenShape(o, display), top, left);
    const std::vector<std::size_t> at = seenIndex(o, display);
    std::vector<char> whole(laid.present.size(), 0);
    for (std::size_t k = 0; k < at.size(); ++k)
        whole[at[k]] = expected[k];
    for (std::size_t k = 0; k < whole.size(); ++k)
        if (!whole[k])
            laid.grid.dots[k] = Dot{};
    return readMarker(laid.grid, display);
}

// The place of a plain grid's lattice in the orientation given: the one covering most expected dots.
Placement placePlain(const LatticeSketch &lattice, GridShape display, const std::vector<char> &expected, Orientation o)
{
    Placement best;
    best.seen = seenShape(o, display);
    best.orientation = o;
    if (!fits(lattice, best.seen))
        failDetection("the dots seen span " + spanText(lattice.extent) + " places, more than the grid's " + spanText(best.seen) +
                      " as the photo is taken to show it (" + orientationText(o) + ")");
    // Seen place -> display place, to score a placement against the expected dots.
    const std::vector<std::size_t> at = seenIndex(o, display);
    std::vector<std::size_t> displayAt(at.size());
    for (std::size_t k = 0; k < at.size(); ++k)
        displayAt[at[k]] = k;
    int bestScore = -1, ties = 0;
    eachPlace(lattice, best.seen, [&](int top, int left) {
        int score = 0;
        for (const PlacedDot &d : lattice.placed)
            score += expected[displayAt[static_cast<std::size_t>(top + d.row) * best.seen.cols + left + d.col]] != 0;
        if (score > bestScore) {
            bestScore = score;
            ties = 0;
            best.top = top;
            best.left = left;
        } else if (score == bestScore) {
            ++ties;
        }
    });
    if (ties > 0)
        failDetection("the dots seen span " + spanText(lattice.extent) + " places of the grid's " + spanText(best.seen) +
                      ", and without the orientation marker " + std::to_string(ties + 1) +
                      " places for them fit the dots expected equally well: which display dots they are cannot be told");
    return best;
}

} // namespace

LatticeSketch latticeOf(const GrayImage &image, const DetectResult &found, GridShape display)
{
    LatticeSketch sketch;
    try {
        orderGrid(found.dots, display, DotFinder(image, found), &sketch, true);
    } catch (const ToolError &error) {
        // A grid short of dots is what is expected here; no lattice at all is a failure.
        if (error.code() != ExitCode::Detection || sketch.placed.empty())
            throw;
    }
    return sketch;
}

std::optional<LatticeDots> latticeDots(const LatticeSketch &lattice, const PointGrid &display)
{
    std::map<std::pair<int, int>, Point> at;
    std::vector<double> radii, areas;
    for (const PlacedDot &d : lattice.placed) {
        at[{d.row, d.col}] = d.centre;
        radii.push_back(d.dot.radius);
    }
    std::vector<double> ax, ay, bx, by; // the lattice's steps along a row and down a column
    for (const PlacedDot &d : lattice.placed) {
        const auto right = at.find({d.row, d.col + 1}), down = at.find({d.row + 1, d.col});
        if (right == at.end() || down == at.end())
            continue;
        const Point a = right->second - d.centre, b = down->second - d.centre;
        areas.push_back(std::abs(cross(a, b)));
        ax.push_back(a.x);
        ay.push_back(a.y);
        bx.push_back(b.x);
        by.push_back(b.y);
    }
    double cell = 0.0;
    for (int i = 0; i + 1 < display.rows; ++i)
        for (int j = 0; j + 1 < display.cols; ++j)
            cell += std::abs(cross(display.at(i, j + 1) - display.at(i, j), display.at(i + 1, j) - display.at(i, j)));
    cell /= std::max(1, (display.rows - 1) * (display.cols - 1));
    if (areas.empty() || !(cell > 0.0))
        return std::nullopt;
    const auto median = [](std::vector<double> v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    LatticeDots dots;
    dots.scale = std::sqrt(median(areas) / cell);
    const double photoRadius = median(radii);
    dots.radius = photoRadius / dots.scale;
    // The ring as a typical dot has it: a disc of the median radius with its eight neighbours a
    // median lattice step away.
    Dot typical;
    typical.radius = photoRadius;
    const Point a{median(ax), median(ay)}, b{median(bx), median(by)};
    const std::vector<Point> neighbours{a, -1.0 * a, b, -1.0 * b, a + b, -1.0 * (a + b), a - b, b - a};
    dots.reach = supportFor(typical, neighbours).ring / dots.scale;
    return dots;
}

PartialGrid placeLattice(const GrayImage &image, const DetectResult &found, const LatticeSketch &lattice,
                         GridShape display, const std::vector<char> &expected, Orientation assumed)
{
    if (expected.size() != static_cast<std::size_t>(display.count()) || lattice.placed.empty())
        throw ToolError(ExitCode::Internal, "placing a lattice without dots or expectations");
    // The marker, read at every place the lattice fits in every orientation: where it is read
    // whole, as that orientation shows it, it fixes the orientation and the place at once.
    std::vector<Placement> marked;
    bool fitsSomewhere = false;
    for (const Orientation o : allOrientations()) {
        const GridShape seen = seenShape(o, display);
        if (!fits(lattice, seen))
            continue;
        fitsSomewhere = true;
        eachPlace(lattice, seen, [&](int top, int left) {
            const MarkerReading reading = markerAt(lattice, display, expected, o, top, left);
            if (reading.state == MarkerState::Found && reading.orientation == o)
                marked.push_back({seen, top, left, o, reading});
        });
    }
    if (!fitsSomewhere)
        failDetection("the dots seen span " + spanText(lattice.extent) + " places, more than the grid's " + spanText(display) +
                      " whichever way the photo shows it");
    if (marked.size() > 1)
        failDetection("the orientation marker fits " + std::to_string(marked.size()) + " places of the dots seen: which display "
                      "dots they are cannot be told");
    // Else a plain grid, unless its larger dots are a marker seen in part.
    Placement place = marked.empty() ? placePlain(lattice, display, expected, assumed) : marked.front();
    if (marked.empty()) {
        place.marker = markerAt(lattice, display, expected, place.orientation, place.top, place.left);
        if (place.marker.state != MarkerState::None) {
            const bool part = place.marker.larger.size() < markerPlaces(display).size();
            failDetection(part ? "the orientation marker is seen only in part: " + largerDotsText(place.marker) + ", of its 4"
                      : largerDotsText(place.marker) + " that do not form the orientation marker");
        }
    }

    Laid laid = lay(lattice, place.seen, place.top, place.left);
    // Dots seen where none is expected (cut at the display's edge) are off as a whole dot is not:
    // no other dot is measured by them.
    const std::vector<std::size_t> at = seenIndex(place.orientation, display);
    std::vector<char> usable = laid.present;
    for (std::size_t k = 0; k < at.size(); ++k)
        if (!expected[k])
            usable[at[k]] = 0;
    PartialGrid result;
    result.marker = place.marker;
    result.orientation = place.orientation;
    result.fromMarker = !marked.empty();
    result.lattice = lattice.extent;
    if (result.fromMarker) {
        // Recentred only with every neighbour that gives the marker's dots their gradient there.
        bool complete = true;
        for (const GridPlace &m : place.marker.larger)
            for (int i = std::max(0, m.row - kMarkerReach); i <= std::min(place.seen.rows - 1, m.row + kMarkerReach); ++i)
                for (int j = std::max(0, m.col - kMarkerReach); j <= std::min(place.seen.cols - 1, m.col + kMarkerReach); ++j)
                    complete = complete && usable[static_cast<std::size_t>(i) * place.seen.cols + j];
        if (complete)
            recentreAroundMarker(image, found.darkDots, place.marker, laid.grid);
    }
    // Detection took each dot's contrast gradient from its neighbours of a like mass, cut ones among
    // them, which pull it towards them: dots beside one are centred again from the gradient of the
    // nearest whole ones within two places (the marker's larger dots left out of it).
    std::vector<char> redo(usable.size(), 0), even = usable;
    for (const GridPlace &m : place.marker.larger)
        even[static_cast<std::size_t>(m.row) * place.seen.cols + m.col] = 0;
    for (int i = 0; i < place.seen.rows; ++i)
        for (int j = 0; j < place.seen.cols; ++j) {
            if (!usable[static_cast<std::size_t>(i) * place.seen.cols + j])
                continue;
            for (int a = std::max(0, i - 1); a <= std::min(place.seen.rows - 1, i + 1); ++a)
                for (int b = std::max(0, j - 1); b <= std::min(place.seen.cols - 1, j + 1); ++b) {
                    const std::size_t k = static_cast<std::size_t>(a) * place.seen.cols + b;
                    if (laid.present[k] && !usable[k])
                        redo[static_cast<std::size_t>(i) * place.seen.cols + j] = 1;
                }
        }
    if (std::find(redo.begin(), redo.end(), 1) != redo.end())
        recentreWithNeighbours(image, found.darkDots, laid.grid, redo, laid.present, even,
                               std::vector<double>(redo.size(), 1.0), 2);
    correctProjectedCircles(laid.grid.grid, laid.grid.dots, &usable);

    std::vector<char> recoveredSeen(laid.present.size(), 0);
    int original = 0;
    for (const PlacedDot &d : lattice.placed) {
        recoveredSeen[static_cast<std::size_t>(place.top + d.row) * place.seen.cols + place.left + d.col] = d.recovered;
        original += !d.recovered;
    }
    result.grid = PointGrid(display);
    result.dots.resize(static_cast<std::size_t>(display.count()));
    result.present.assign(static_cast<std::size_t>(display.count()), 0);
    result.recovered.assign(static_cast<std::size_t>(display.count()), 0);
    for (std::size_t to = 0; to < at.size(); ++to) {
        result.grid.points[to] = laid.grid.grid.points[at[to]];
        result.dots[to] = laid.grid.dots[at[to]];
        result.present[to] = laid.present[at[to]];
        result.recovered[to] = recoveredSeen[at[to]];
    }
    result.unused = static_cast<int>(found.dots.size()) - original;
    return result;
}

} // namespace morvex
