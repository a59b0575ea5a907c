#include "services/numbers.h"

#include "services/error_trap.h"

void conversionOutOfRange(const char* what)
{
    throw ErrorTrap(what);
}

std::int32_t toInt32(Working x)
{
    Working rounded = std::rint(x);
    if (!(rounded >= -2147483648.0L && rounded <= 2147483647.0L))
        conversionOutOfRange("long integer out of range");
    return static_cast<std::int32_t>(rounded);
}

float roundDown(float x)
{
    return std::floor(x);
}

float toReal(Working x)
{
    // The conversion rounds to nearest, halves to even, in the default rounding mode.
    return static_cast<float>(x);
}
