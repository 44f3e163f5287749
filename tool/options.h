// Reading numbers from option text, with errors that name the option and say what it needs.
// All throw ToolError(Usage).
#pragma once

#include <string>

namespace morvex {

// A whole number in [min, max]; `what` says what the option is ("dots per row").
long long parseWhole(const std::string &option, const std::string &text, long long min, long long max,
                     const std::string &what);

// A finite decimal number ("2.5", "-0.25", "1e-05") in [min, max].
double parseDecimal(const std::string &option, const std::string &text, double min, double max,
                    const std::string &what);

// Refuses an empty or missing path.
const std::string &requirePath(const std::string &option, const std::string &text, const std::string &what);

} // namespace morvex
