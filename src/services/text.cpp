/*
 * Byte-wise text helpers that turn positions counted from 1 into the library's offsets from 0.
 * Arguments that make no sense throw ErrorTrap, while a count that is merely too large is cut to
 * the text.
 */
#include "services/text.h"

#include <string>

#include "services/error_trap.h"

int findText(std::string_view text, std::string_view pattern)
{
    // An empty text gives 0 even for an empty pattern, which find would report at offset 0, so as
    // place 1.
    if (text.empty() || pattern.size() > text.size())
        return 0;
    std::size_t place = text.find(pattern);
    return place == std::string_view::npos ? 0 : static_cast<int>(place) + 1;
}

std::string textPiece(std::string_view text, int start, int count)
{
    if (start < 1)
        throw ErrorTrap("illegal function call: a piece of text from place " + std::to_string(start)
                        + ", where places start at 1");
    if (count < 0)
        throw ErrorTrap("illegal function call: a piece of text " + std::to_string(count)
                        + " bytes long");
    auto from = static_cast<std::size_t>(start - 1);
    // substr throws for an offset beyond the end, so that case is answered first.
    if (from >= text.size())
        return {};
    return std::string(text.substr(from, static_cast<std::size_t>(count)));
}

std::string leftText(std::string_view text, int n)
{
    if (n < 0)
        throw ErrorTrap("illegal function call: the leftmost " + std::to_string(n)
                        + " bytes of a text");
    return std::string(text.substr(0, static_cast<std::size_t>(n)));
}

std::string rightText(std::string_view text, int n)
{
    if (n < 0)
        throw ErrorTrap("illegal function call: the rightmost " + std::to_string(n)
                        + " bytes of a text");
    // Without the cap, n = 5 on a 3-byte text would make the unsigned subtraction below wrap
    // around.
    auto keep = std::min(text.size(), static_cast<std::size_t>(n));
    return std::string(text.substr(text.size() - keep));
}

std::uint8_t byteValue(std::string_view text)
{
    if (text.empty())
        throw ErrorTrap("illegal function call: the value of the first byte of an empty text");
    // The cast keeps bytes above 127 from turning negative where char is signed.
    return static_cast<std::uint8_t>(text.front());
}

std::string upperCase(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}
