#pragma once

#include <string_view>

// Turns a four-byte unsigned field, least significant byte first, into the nearest
// single-precision real, halves to even. A field of any other length prints "Invalid Long
// Integer length!" and halts the program.
float decodeLongField(std::string_view field);
