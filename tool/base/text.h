// Numbers, points and paths as the tool's messages show them: one place for every format.
#pragma once

#include "base/geometry.h"

#include <string>

namespace morvex {

// Shortest form with up to `significant` digits, as printf's %g: "2.5", "-0.25", "1e-05".
std::string general(double value, int significant = 6);

// A fixed number of decimals, as printf's %.Nf.
std::string fixed(double value, int decimals);

// "(x, y)" with a fixed number of decimals.
std::string pointText(Point p, int decimals);

// A path as messages show it: between single quotes, as given (UTF-8).
std::string quoted(const std::string &path);

} // namespace morvex
