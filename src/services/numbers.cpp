#include "services/numbers.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "services/error_trap.h"

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Inside a decimal number these stand anywhere and are ignored.
bool isIgnoredInside(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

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

struct RawNumber {
    double value = 0;
    std::size_t end = 0;
    bool anyDigit = false;
    bool pointOrExponent = false;
};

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
    // The digits become bits, and the bits a hexadecimal literal that strtod rounds once to
    // the nearest double, however many digits there are.
    const int bits_per_digit = base == 16 ? 4 : 3;
    std::string bits;
    for (; i < text.size(); ++i) {
        int digit = digitValue(text[i], base);
        if (digit < 0)
            break;
        for (int bit = bits_per_digit - 1; bit >= 0; --bit)
            bits += (digit >> bit) & 1 ? '1' : '0';
        raw.anyDigit = true;
    }
    raw.end = i;
    bits.insert(0, (4 - bits.size() % 4) % 4, '0');
    std::string literal = "0x0";
    for (std::size_t at_bit = 0; at_bit < bits.size(); at_bit += 4) {
        int nibble = 0;
        for (std::size_t bit = 0; bit < 4; ++bit)
            nibble = nibble * 2 + (bits[at_bit + bit] - '0');
        literal += "0123456789abcdef"[nibble];
    }
    raw.value = std::strtod(literal.c_str(), nullptr);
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

void conversionOutOfRange(const char* what)
{
    throw ErrorTrap(what);
}

float roundDown(float x)
{
    return std::floor(x);
}

float toReal(Working x)
{
    // The conversion rounds to nearest, halves to even, in the default rounding mode.
    return static_cast<float>(x);
}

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
    if (std::isinf(raw.value) || std::isinf(value)) {
        scan.fault = NumberFault::overflow;
        return scan;
    }
    scan.value = value;
    if (raw.end < text.size()) {
        char mark = text[raw.end];
        bool whole = raw.anyDigit && !raw.pointOrExponent;
        if (mark == '!' || mark == '#') {
            ++scan.length;
        } else if (mark == '%') {
            ++scan.length;
            if (!whole || raw.value < -32768 || raw.value > 32767)
                scan.fault = NumberFault::typeMismatch;
        } else if (mark == '&') {
            ++scan.length;
            if (!whole)
                scan.fault = NumberFault::typeMismatch;
        }
    }
    if (scan.fault != NumberFault::none)
        scan.value = 0;
    return scan;
}

float readNumber(std::string_view text)
{
    NumberScan scan = scanNumber(text);
    if (scan.fault == NumberFault::overflow)
        throw ErrorTrap("overflow");
    if (scan.fault == NumberFault::typeMismatch)
        throw ErrorTrap("type mismatch");
    return scan.value;
}
