#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Reals are floats. A sum or product whose result is converted at once is worked out exactly
// before its one rounding. The hot conversions, per sample, work in double: the sample's
// position is the double sum of two floats made exact by its error term (sumToInt32InRange),
// and a port number is a whole double. The rest work in Working, a long double: its 64-bit
// significand holds a sum or product exactly while the bits span at most 64 places, as every
// one in the program does (whole numbers below 2^37, and a sound number of at least 1 times
// 32 plus a whole one); further apart the value is rounded there and again by the conversion.
using Working = long double;
static_assert(std::numeric_limits<Working>::digits >= 64);

// Every conversion below rounds with std::rint: to nearest, halves to even, in the default
// rounding mode, without saving the floating-point environment as nearbyint would.

// Throws ErrorTrap for a conversion whose rounded value is outside its range, naming the
// value and the range. Out of line, so that the inline conversions below carry no throw code
// into playback's loop.
[[noreturn]] void conversionOutOfRange(const char* range, Working value);

// -32768 to 32767. Inline, as are the two below: playback converts per sample.
inline std::int16_t toInt16(float x)
{
    // A whole real is stored exactly, so rounding in float loses nothing.
    float rounded = std::rint(x);
    if (!(rounded >= -32768 && rounded <= 32767))
        conversionOutOfRange("the integers -32768 to 32767", x);
    return static_cast<std::int16_t>(rounded);
}

// The exact sum of two reals, rounded once to a 32-bit integer, halves to even: true with
// it in result, or false when it lies outside the range. Playback forms one per sample and
// handles the false itself, so its loop throws nothing and calls nothing.
inline bool sumToInt32InRange(float a, float b, std::int32_t& result)
{
    double sum = static_cast<double>(a) + static_cast<double>(b);
    // TwoSum (Knuth): sum + error is the exact sum. The error is 0 whenever a double holds
    // the sum, as for playback's whole origin up to 2^32 and counter of at least 9.
    double b_part = sum - a;
    double error = (a - (sum - b_part)) + (b - b_part);
    double rounded = std::rint(sum);
    // Below 2^52 a double holds every half, so only a sum rounded onto a half can round the
    // wrong way; the error tells which side of it the exact sum lies on.
    if (error != 0 && std::fabs(sum - rounded) == 0.5)
        rounded = error > 0 ? sum + 0.5 : sum - 0.5;
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        return false;
    result = static_cast<std::int32_t>(rounded);
    return true;
}

// The same sum; throws ErrorTrap where it lies outside the range.
inline std::int32_t sumToInt32(float a, float b)
{
    std::int32_t result = 0;
    if (!sumToInt32InRange(a, b, result))
        conversionOutOfRange("the long integers -2147483648 to 2147483647",
                             Working{a} + Working{b});
    return result;
}

// 0 to 65535 as they are; -32768 to -1 stand for 65536 plus the value. Ports are whole,
// so a double holds them, and playback's two port writes per sample stay off the x87 unit.
inline std::uint16_t toPortNumber(double x)
{
    double rounded = std::rint(x);
    if (!(rounded >= -32768 && rounded <= 65535))
        conversionOutOfRange("the ports -32768 to 65535", x);
    auto port = static_cast<std::int32_t>(rounded);
    return static_cast<std::uint16_t>(port < 0 ? port + 65536 : port);
}

// -2147483648 to 2147483647.
std::int32_t toInt32(Working x);

// The largest whole number not above x.
float roundDown(float x);

// The largest whole number not above x, as std::floor gives it, the sign of a zero kept;
// worked out here, so that the program is linked without the maths library.
double wholeBelow(double x);

// Rounds once to the nearest single-precision real, halves to even.
float toReal(Working x);
