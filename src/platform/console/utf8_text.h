#pragma once

#include <cstddef>
#include <string_view>

// Characters of the user's locale, for the two readers of an answer (the line editor and a
// line of a pipe), which keep whole characters alike. Nothing is written, no terminal
// setting changed, and nothing kept here: the locale's character set is the C library's.

// Takes the character set of the user's locale (LC_CTYPE; the rest stays "C"), which the C
// library's multibyte functions then follow, and says whether it is UTF-8.
bool localeIsUtf8();

// How many bytes a UTF-8 sequence has by its first byte; 0 for a byte that starts none.
std::size_t sequenceLength(unsigned char lead);

// Whether the bytes are exactly one character of the locale's character set.
bool isOneCharacter(std::string_view bytes);
