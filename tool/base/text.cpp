#include "base/text.h"

#include <cstdio>

namespace morvex {

std::string general(double value, int significant)
{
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
    return "'" + path + "'";
}

} // namespace morvex
