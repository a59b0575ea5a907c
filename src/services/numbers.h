#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Inside one computation every intermediate keeps at least 64 bits of significand, so a
// sum of two reals that is converted at once is exact and rounded only by the conversion.
using Working = long double;

// Each conversion rounds to the nearest integer, halves to even, and throws ErrorTrap
// when the rounded value lies outside its range.
std::int16_t toInt16(Working x);
std::int32_t toInt32(Working x);
// Ports -32768 to -1 stand for 65536 plus the value.
std::uint16_t toPortNumber(Working x);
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
