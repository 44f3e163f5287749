/*
 * Turns numbers, points and paths into message text: numbers through snprintf, outside text by a
 * byte scan that escapes what would break a log line. pointText rests on fixed and quoted on
 * oneLine, so a change to either reaches both.
 */
#include "base/text.h"

#include <cstdio>

namespace morvex {

std::string general(double value, int significant)
{
    // Sign, point, exponent such as e-308 and terminator take 8 characters, which leaves room for
    // 40 significant digits.
    char text[48];
    std::snprintf(text, sizeof text, "%.*g", significant, value);
    return text;
}

std::string fixed(double value, int decimals)
{
    char text[352]; // %f of the largest double has 309 digits before the point
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string pointText(Point p, int decimals)
{
    return "(" + fixed(p.x, decimals) + ", " + fixed(p.y, decimals) + ")";
}

std::string quoted(const std::string &path)
{
    return "'" + oneLine(path) + "'";
}

std::string oneLine(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    char code[8];
    for (std::size_t k = 0; k < text.size(); ++k) {
        // Unsigned, because with a signed char the bytes from 0x80 up would be negative and pass
        // the c < 0x20 test.
        const unsigned char c = static_cast<unsigned char>(text[k]);
        // Zero past the end fails the tests below, so a cut-off sequence is copied as it is.
        const unsigned char next = k + 1 < text.size() ? static_cast<unsigned char>(text[k + 1]) : 0;
        const unsigned char after = k + 2 < text.size() ? static_cast<unsigned char>(text[k + 2]) : 0;
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f) {
            std::snprintf(code, sizeof code, "\\x%02x", c);
            out += code;
        } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) { // C1: U+0080 to U+009F
            std::snprintf(code, sizeof code, "\\u%04x", next);
            out += code;
            ++k;
        } else if (c == 0xe2 && next == 0x80 && (after == 0xa8 || after == 0xa9)) { // line and paragraph separators
            out += after == 0xa8 ? "\\u2028" : "\\u2029";
            k += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace morvex
