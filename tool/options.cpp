#include "options.h"

#include "errors.h"
#include "text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

namespace morvex {
namespace {

[[noreturn]] void usage(const std::string &message) { throw ToolError(ExitCode::Usage, message); }

std::string shown(const std::string &option, const std::string &text)
{
    // As typed on the command line: -w640, --ncol=11.
    return option.size() == 2 ? option + text : option + "=" + text;
}


} // namespace

long long parseWhole(const std::string &option, const std::string &text, long long min, long long max,
                     const std::string &what)
{
    if (text.empty())
        usage("missing " + option + "=<" + what + ">");
    long long value = 0;
    const char *begin = text.data(), *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(begin, end, value);
    if (error == std::errc::result_out_of_range)
        usage(shown(option, text) + ": out of range, expected " + what + " from " + std::to_string(min) + " to " +
              std::to_string(max));
    if (error != std::errc() || stop != end)
        usage(shown(option, text) + ": not a whole number, expected " + what);
    if (value < min || value > max)
        usage(shown(option, text) + ": out of range, expected " + what + " from " + std::to_string(min) + " to " +
              std::to_string(max));
    return value;
}

double parseDecimal(const std::string &option, const std::string &text, double min, double max,
                    const std::string &what)
{
    if (text.empty())
        usage("missing " + option + "=<" + what + ">");
    // strtod reads a point as the decimal separator in the "C" locale, which this program never leaves.
    char *stop = nullptr;
    const double value = std::strtod(text.c_str(), &stop);
    if (stop != text.c_str() + text.size() || std::isspace(static_cast<unsigned char>(text[0])) || !std::isfinite(value))
        usage(shown(option, text) + ": not a number, expected " + what);
    if (value < min || value > max)
        usage(shown(option, text) + ": out of range, expected " + what + " from " + general(min) + " to " + general(max));
    return value;
}

const std::string &requirePath(const std::string &option, const std::string &text, const std::string &what)
{
    if (text.empty())
        usage("missing " + option + "=<" + what + ">");
    return text;
}

} // namespace morvex
