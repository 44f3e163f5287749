/*
 * Index arithmetic between the display's grid order and the photo's. Marker places are in display
 * order, so they need seenPlace before they are looked up in a photo's grid of seenShape.
 */
#include "base/orientation.h"

namespace morvex {

std::array<Orientation, 8> allOrientations()
{
    return {Orientation{0, false}, Orientation{90, false}, Orientation{180, false}, Orientation{270, false},
            Orientation{0, true},  Orientation{90, true},  Orientation{180, true},  Orientation{270, true}};
}

GridShape seenShape(Orientation o, GridShape display)
{
    return o.turn == 90 || o.turn == 270 ? GridShape{display.cols, display.rows} : display;
}

GridPlace seenPlace(Orientation o, GridShape display, GridPlace place)
{
    GridPlace p = place;
    GridShape shape = display;
    if (o.mirrored)
        p.col = shape.cols - 1 - p.col;
    // A quarter turn clockwise: the top row becomes the right column, read downwards.
    for (int k = 0; k < (o.turn / 90) % 4; ++k) {
        p = {p.col, shape.rows - 1 - p.row};
        // The next turn needs the turned grid's row count: in a 12 x 20 grid, dot (0, 0) goes to
        // (0, 11), then to (11, 19).
        shape = {shape.cols, shape.rows};
    }
    return p;
}

std::string orientationText(Orientation o)
{
    if (o.upright())
        return "upright";
    // Empty only for a mirrored grid without a turn, as upright has already returned.
    const std::string turned = o.turn == 0 ? "" : "turned " + std::to_string(o.turn) + " deg";
    if (!o.mirrored)
        return turned;
    return turned.empty() ? "mirrored" : turned + " and mirrored";
}

std::vector<GridPlace> markerPlaces(GridShape shape)
{
    // For 12 x 20 dots the middle is (5, 9); under three rows, row - 1 would be negative.
    const int row = (shape.rows - 1) / 2, col = (shape.cols - 1) / 2;
    return {{row - 1, col - 1}, {row, col - 1}, {row, col}, {row, col + 1}};
}

bool isMarkerPlace(GridShape shape, GridPlace place)
{
    for (const GridPlace &m : markerPlaces(shape))
        if (m == place)
            return true;
    return false;
}

} // namespace morvex
