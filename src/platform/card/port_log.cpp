#include "platform/card/port_log.h"

#include <array>

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr int kBitsPerHexDigit = 4;
constexpr std::uint16_t kHexDigitMask = 0xF;
// Ports take three digits (the ISA I/O range the card lives in), values two.
constexpr int kPortDigits = 3;
constexpr int kValueDigits = 2;
constexpr int kMaxDigits = 4;
// "out 0x" + four port digits + " 0x" + two value digits + newline, the longest line.
constexpr std::size_t kLongestLineBytes = 16;

using Line = std::array<std::uint8_t, kLongestLineBytes>;

// Copies text without its terminating zero; returns the position after it.
std::size_t putText(Line& line, std::size_t at, const char* text)
{
    while (*text != '\0')
        line[at++] = static_cast<std::uint8_t>(*text++);
    return at;
}

// Lower-case hex, at least min_digits wide (a port above 0xfff takes a fourth digit).
std::size_t putHex(Line& line, std::size_t at, std::uint16_t value, int min_digits)
{
    int digits = min_digits;
    while (digits < kMaxDigits && (value >> (kBitsPerHexDigit * digits)) != 0)
        ++digits;
    for (int shift = kBitsPerHexDigit * (digits - 1); shift >= 0; shift -= kBitsPerHexDigit)
        line[at++] = static_cast<std::uint8_t>(kHexDigits[(value >> shift) & kHexDigitMask]);
    return at;
}

} // namespace

PortLog::PortLog(const std::string& path, int held_fd, const SoundProblemReport& report)
    : claim_(path, held_fd, report)
{
}

void PortLog::claimOnce()
{
    claim_.claimOnce({}, [this](int fd) {
        file_.adopt(fd);
        // A log that runs out of room ends on its last whole line.
        file_.endRecordsWith('\n');
        return Status();
    });
}

void PortLog::outByte(std::uint16_t port, std::uint8_t value)
{
    claimOnce();
    Line line;
    std::size_t at = putText(line, 0, "out 0x");
    at = putHex(line, at, port, kPortDigits);
    at = putText(line, at, " 0x");
    at = putHex(line, at, value, kValueDigits);
    line[at++] = '\n';
    file_.append(line.data(), at);
}

std::uint8_t PortLog::inByte(std::uint16_t port)
{
    claimOnce();
    Line line;
    std::size_t at = putText(line, 0, "in 0x");
    at = putHex(line, at, port, kPortDigits);
    line[at++] = '\n';
    file_.append(line.data(), at);
    return kNothingThere;
}

Status PortLog::close()
{
    return claim_.finished(file_.close());
}

void PortLog::finishOnSignal(void* log)
{
    static_cast<PortLog*>(log)->file_.flushFromSignal();
}
