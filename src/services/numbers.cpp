#include "services/numbers.h"

#include <cstdio>
#include <string>

#include "services/error_trap.h"

void conversionOutOfRange(const char* range, Working value)
{
    // Twenty digits show any whole number a long double holds, and a fraction as close.
    char shown[64];
    std::snprintf(shown, sizeof shown, "%.20Lg", value);
    throw ErrorTrap(std::string("overflow: ") + shown + " lies outside " + range);
}

std::int32_t toInt32(Working x)
{
    Working rounded = std::rint(x);
    if (!(rounded >= -2147483648.0L && rounded <= 2147483647.0L))
        conversionOutOfRange("the long integers -2147483648 to 2147483647", x);
    return static_cast<std::int32_t>(rounded);
}

float roundDown(float x)
{
    // The floor of a real is a real: the double comes back exactly.
    return static_cast<float>(wholeBelow(x));
}

double wholeBelow(double x)
{
    // From 2^52 on every double is whole, and NaN and the infinities stay as they are; a zero
    // keeps its sign.
    constexpr double kAllWhole = 4503599627370496.0;
    if (!(std::fabs(x) < kAllWhole) || x == 0)
        return x;
    // Below 2^52 the conversion cuts the fraction off exactly, towards zero.
    const double cut = static_cast<double>(static_cast<std::int64_t>(x));
    return cut > x ? cut - 1.0 : cut;
}

float toReal(Working x)
{
    // The conversion rounds to nearest, halves to even, in the default rounding mode.
    return static_cast<float>(x);
}
