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

// A path as messages show it: between single quotes, as given (UTF-8), its control characters
// escaped (oneLine).
std::string quoted(const std::string &path);

// The text with every character that would break or rewrite a line of the log escaped: C0 and C1
// control characters as \n, \r, \t or \xNN (\u0085 and the like for C1), U+2028 and U+2029 as
// \u2028 and \u2029. Anything else, invalid UTF-8 too, is left as it is.
std::string oneLine(const std::string &text);

} // namespace morvex
