#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

// Inside one computation every intermediate keeps at least 64 bits of significand, so a
// sum of two reals that is converted at once is exact and rounded only by the conversion.
using Working = long double;

// Rounds to the nearest whole number, halves to even.
inline Working roundHalfEven(Working x)
{
    // Adding 2^63 leaves no bits below the units of a 64-bit significand, so the addition
    // itself rounds, in the default mode. Playback rounds several times per sample, and
    // nearbyint's saving of the floating-point environment costs more than the whole loop.
    static_assert(std::numeric_limits<Working>::digits >= 64);
    constexpr Working kNoFraction = 9223372036854775808.0L; // 2^63
    if (!(x < kNoFraction && x > -kNoFraction))
        return x; // already whole, or not a number
    return x >= 0 ? (x + kNoFraction) - kNoFraction : (x - kNoFraction) + kNoFraction;
}

// Throws ErrorTrap for a conversion whose rounded value is outside its range.
[[noreturn]] void conversionOutOfRange(const char* what);

// Each conversion rounds to the nearest integer, halves to even, and throws ErrorTrap
// when the rounded value lies outside its range. Inline: playback converts per sample.
inline std::int16_t toInt16(Working x)
{
    Working rounded = roundHalfEven(x);
    if (!(rounded >= -32768 && rounded <= 32767))
        conversionOutOfRange("integer out of range");
    // Through double: the value is whole and in range, and the SSE conversion is cheap.
    return static_cast<std::int16_t>(static_cast<double>(rounded));
}

inline std::int32_t toInt32(Working x)
{
    Working rounded = roundHalfEven(x);
    if (!(rounded >= -2147483648.0L && rounded <= 2147483647.0L))
        conversionOutOfRange("long integer out of range");
    return static_cast<std::int32_t>(static_cast<double>(rounded));
}

// A real's 24 bits fit a double's 53, so a real rounds to a whole number exactly there; the
// sample path converts one per DSP write and stays out of the x87 unit.
inline std::int16_t toInt16(float x)
{
    constexpr double kNoFraction = 4503599627370496.0; // 2^52
    double value = x;
    double rounded = value;
    if (value < kNoFraction && value > -kNoFraction)
        rounded = value >= 0 ? (value + kNoFraction) - kNoFraction : (value - kNoFraction) + kNoFraction;
    if (!(rounded >= -32768 && rounded <= 32767))
        conversionOutOfRange("integer out of range");
    return static_cast<std::int16_t>(rounded);
}

inline std::int16_t toInt16(int x)
{
    return toInt16(Working{static_cast<Working>(x)});
}

// The exact sum of two reals, rounded once to a 32-bit integer, halves to even. Playback
// forms one per sample: a double holds the sum of two reals in nearly every case, and
// where it does not the 64-bit path takes over.
inline std::int32_t sumToInt32(float a, float b)
{
    double sum = static_cast<double>(a) + static_cast<double>(b);
    // TwoSum (Knuth): the rounding error of sum, zero when the double holds it exactly.
    double b_part = sum - a;
    double error = (a - (sum - b_part)) + (b - b_part);
    constexpr double kNoFraction = 4503599627370496.0; // 2^52
    if (error != 0 || !(sum < kNoFraction && sum > -kNoFraction))
        return toInt32(Working{a} + b);
    double rounded = sum >= 0 ? (sum + kNoFraction) - kNoFraction : (sum - kNoFraction) + kNoFraction;
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        conversionOutOfRange("long integer out of range");
    return static_cast<std::int32_t>(rounded);
}

// Ports -32768 to -1 stand for 65536 plus the value.
inline std::uint16_t toPortNumber(Working x)
{
    Working rounded = roundHalfEven(x);
    if (!(rounded >= -32768 && rounded <= 65535))
        conversionOutOfRange("port out of range");
    auto port = static_cast<std::int32_t>(static_cast<double>(rounded));
    return static_cast<std::uint16_t>(port < 0 ? port + 65536 : port);
}
// The largest whole number not above x.
float roundDown(float x);
// Rounds once to the nearest single-precision real, halves to even.
float toReal(Working x);

enum class NumberFault { none, overflow, typeMismatch };

// What reading a number from the start of a text found.
struct NumberScan {
    float value = 0;
    std::size_t length = 0; // bytes taken, type mark included
    NumberFault fault = NumberFault::none;
};

// Reads a number by the rules of readNumber, reporting a fault instead of throwing.
NumberScan scanNumber(std::string_view text);

// Reads a number from the start of text; 0 when no digit stands there. Throws ErrorTrap
// on an overflow or on a type mark that the number does not allow.
float readNumber(std::string_view text);
