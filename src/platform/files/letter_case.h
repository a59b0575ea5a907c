#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Letter case as DOS names have it: only A to Z and a to z have a case.

char lowerAscii(char c);
char upperAscii(char c);

// name with a to z in capitals: the first of its spellings in byte order, as DOS lists it.
std::string inCapitals(std::string_view name);

// Whether a and b are the same name without regard to letter case.
bool sameIgnoringCase(std::string_view a, std::string_view b);

// A name of more letters than this has too many spellings to try one by one (2^n of n
// letters), and is given none.
constexpr std::size_t kMostSpeltLetters = 16;

// The first spelling of name in any letter case for which found holds, trying every spelling
// in byte order, the name in capitals first. None when no spelling holds or the name has more
// than kMostSpeltLetters letters.
std::optional<std::string> findSpelling(const std::string& name,
                                        const std::function<bool(const std::string&)>& found);
