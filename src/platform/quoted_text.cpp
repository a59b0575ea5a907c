/*
 * Builds the quoted form byte by byte, passing bytes from 0x80 up unchanged.
 */
#include "platform/quoted_text.h"

#include <cstdio>

namespace {

// ASCII's control characters: below the space, and DEL.
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

} // namespace

std::string quotedText(std::string_view value)
{
    std::string text = "\"";
    for (char c : value) {
        // As a signed char, 0xC3 would be negative and count as below the space; a newline gives
        // \x0a.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < kFirstPrintable || byte == kDelete) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            text += escape;
        } else {
            text += c;
        }
    }
    return text + "\"";
}
