#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Texts are strings of bytes; their positions count from 1.

// A blank or a tab, the two that answers and numbers may start with.
inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The position of the leftmost occurrence of pattern in text, or 0 when there is none.
int findText(std::string_view text, std::string_view pattern);

// At most count bytes from position start on; empty from beyond the end. Throws ErrorTrap
// for a start below 1 or a negative count.
std::string textPiece(std::string_view text, int start, int count);

// The first or last n bytes, the whole text when n reaches its length. Throws ErrorTrap
// for a negative n.
std::string leftText(std::string_view text, int n);
std::string rightText(std::string_view text, int n);

// The value of the first byte. Throws ErrorTrap for an empty text.
std::uint8_t byteValue(std::string_view text);

// The text with a to z changed to A to Z and every other byte left as it is.
std::string upperCase(std::string_view text);
