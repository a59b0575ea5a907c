/*
 * Reads a number from the start of a text. scanNumber skips leading blanks and hands over to the
 * based or the decimal scanner; each collects the digits into a clean literal, lets strtod convert
 * it and reports where it stopped. scanNumber then narrows the double to a float, looks for an
 * overflow and takes a type mark that follows. readNumber runs the same scan and turns its faults
 * into ErrorTrap.
 */
#include "services/number_reading.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/quoted_text.h"
#include "services/error_trap.h"
#include "services/text.h"

namespace {

// Inside a decimal number these stand anywhere and are ignored.
bool isIgnoredInside(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Gives -1 for a digit too large for the base as well as for any other character, so "&18" stops
// after the 1: 8 is no octal digit.
int digitValue(char c, int base)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    return value >= 0 && value < base ? value : -1;
}

// What either scanner found. end is an index into the whole text, leading blanks included; without
// a digit the value stays 0.
struct RawNumber {
    double value = 0;
    std::size_t end = 0;
    bool anyDigit = false;
    bool pointOrExponent = false;
};

// Octal digits are three bits each, so four of them make three hexadecimal ones; regrouped
// so, the digits reach strtod as one literal and are rounded once.
std::string octalAsHex(std::string_view digits)
{
    // Zeros in front fill the last group up to four digits; the outer remainder adds none when the
    // count already divides by four. "17" becomes "0017", a single group worth 15, which gives
    // "00f".
    std::string octal((4 - digits.size() % 4) % 4, '0');
    octal.append(digits);
    std::string hex;
    for (std::size_t at = 0; at < octal.size(); at += 4) {
        int group = 0;
        for (std::size_t k = at; k < at + 4; ++k)
            group = group * 8 + (octal[k] - '0');
        for (int shift = 8; shift >= 0; shift -= 4)
            hex += "0123456789abcdef"[(group >> shift) & 0xF];
    }
    return hex;
}

// "&H1F" is hexadecimal, "&O17" and "&17" octal; nothing is skipped inside these forms.
RawNumber scanBasedNumber(std::string_view text, std::size_t at)
{
    RawNumber raw;
    std::size_t i = at + 1;
    int base = 8;
    if (i < text.size() && (text[i] == 'H' || text[i] == 'h')) {
        base = 16;
        ++i;
    } else if (i < text.size() && (text[i] == 'O' || text[i] == 'o')) {
        ++i;
    }
    std::size_t first = i;
    while (i < text.size() && digitValue(text[i], base) >= 0)
        ++i;
    // Without digits the prefix still counts as taken: "&H" ends at 2 with the value 0.
    raw.end = i;
    std::string_view digits = text.substr(first, i - first);
    raw.anyDigit = !digits.empty();
    if (raw.anyDigit) {
        // strtod rounds a hexadecimal literal once to the nearest double, however long.
        std::string literal = "0x";
        literal += base == 16 ? std::string(digits) : octalAsHex(digits);
        raw.value = std::strtod(literal.c_str(), nullptr);
    }
    return raw;
}

RawNumber scanDecimalNumber(std::string_view text, std::size_t at)
{
    RawNumber raw;
    std::string literal;
    std::size_t i = at;
    auto skipIgnored = [&] {
        while (i < text.size() && isIgnoredInside(text[i]))
            ++i;
    };
    skipIgnored();
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-')
            literal += '-';
        ++i;
    }
    bool point = false;
    for (;;) {
        // Blanks are skipped before every character, so "1 2.5" reads as 12.5. Those after the
        // last digit are taken too, which lets the mark in "12 %" be found.
        skipIgnored();
        if (i < text.size() && isDigit(text[i])) {
            literal += text[i];
            raw.anyDigit = true;
        } else if (i < text.size() && text[i] == '.' && !point) {
            literal += '.';
            point = true;
        } else {
            break;
        }
        ++i;
    }
    raw.pointOrExponent = point;
    // An exponent needs a digit before it. D is accepted like E but written as "e", the form
    // strtod knows: "1D3" gives 1000.
    if (raw.anyDigit && i < text.size()
        && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
        ++i;
        raw.pointOrExponent = true;
        std::string exponent;
        skipIgnored();
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exponent += text[i];
            ++i;
        }
        for (;;) {
            skipIgnored();
            if (i >= text.size() || !isDigit(text[i]))
                break;
            exponent += text[i];
            ++i;
        }
        // An exponent letter without digits is taken from the text but left out of the literal:
        // "1E" is 1. It still counts as an exponent, so "1E%" is a type mismatch.
        if (exponent.find_first_of("0123456789") != std::string::npos)
            literal += "e" + exponent;
    }
    raw.end = i;
    if (raw.anyDigit) {
        // strtod rounds the decimal text once to the nearest double.
        raw.value = std::strtod(literal.c_str(), nullptr);
    }
    return raw;
}

} // namespace

NumberScan scanNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (isBlank(text[i]) || text[i] == '\n'))
        ++i;
    RawNumber raw = i < text.size() && text[i] == '&' ? scanBasedNumber(text, i)
                                                      : scanDecimalNumber(text, i);
    NumberScan scan;
    scan.length = raw.end;
    float value = static_cast<float>(raw.value);
    // Two tests for two limits: "1E400" is already infinite as a double, while "1E39" fits a
    // double and becomes infinite only as a float. The early return leaves the value 0 and does
    // not count a type mark in the length.
    if (std::isinf(raw.value) || std::isinf(value)) {
        scan.fault = NumberFault::overflow;
        return scan;
    }
    scan.value = value;
    if (raw.end < text.size()) {
        char mark = text[raw.end];
        bool whole = raw.anyDigit && !raw.pointOrExponent;
        // These two marks are taken but change nothing; the value is a float either way.
        if (mark == '!' || mark == '#') {
            ++scan.length;
        } else if (mark == '%') {
            ++scan.length;
            // Based numbers are not wrapped to negative ones, so "&HFFFF%" is 65535 and refused. A
            // mark with no digit before it is refused as well.
            if (!whole || raw.value < -32768 || raw.value > 32767)
                scan.fault = NumberFault::typeMismatch;
        } else if (mark == '&') {
            // This mark asks for a whole number but sets no range.
            ++scan.length;
            if (!whole)
                scan.fault = NumberFault::typeMismatch;
        }
    }
    // The value was stored before the mark was judged, so a refused number is cleared here.
    if (scan.fault != NumberFault::none)
        scan.value = 0;
    return scan;
}

float readNumber(std::string_view text)
{
    NumberScan scan = scanNumber(text);
    if (scan.fault == NumberFault::overflow)
        throw ErrorTrap("overflow: the number in " + quotedText(text)
                        + " lies beyond the range of a real");
    if (scan.fault == NumberFault::typeMismatch) {
        // The mark is the last byte taken.
        const char mark = text[scan.length - 1];
        throw ErrorTrap("type mismatch: the number in " + quotedText(text) + " ends in the mark "
                        + mark + ", which takes only a whole number"
                        + (mark == '%' ? " from -32768 to 32767" : "")
                        + " written without a decimal point or an exponent");
    }
    // Text after the number is not looked at: "12abc" gives 12.
    return scan.value;
}
