#pragma once

#include <cstddef>
#include <string_view>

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
