#pragma once

#include <cstdint>
#include <string>

#include "platform/card/dsp_registers.h"

// The DSP's ports at the card's default base, as the driver reaches them.
constexpr std::uint16_t kResetPort = kCardBasePort + kDspResetOffset;
constexpr std::uint16_t kReadDataPort = kCardBasePort + kDspReadDataOffset;
constexpr std::uint16_t kWritePort = kCardBasePort + kDspWriteOffset;
constexpr std::uint16_t kReadStatusPort = kCardBasePort + kDspReadStatusOffset;

// How a port log begins: the driver's reset, its twenty reads, then the speaker on. Spelt
// out, so that the log's addresses are checked on their own terms.
inline const std::string kResetLog = [] {
    std::string log = "out 0x226 0x01\n";
    for (int i = 0; i < 10; ++i)
        log += "in 0x226\n";
    log += "out 0x226 0x00\n";
    for (int i = 0; i < 10; ++i)
        log += "in 0x22a\n";
    return log + "out 0x22c 0xd1\n";
}();
