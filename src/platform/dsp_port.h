#pragma once

#include <cstdint>

// The processor's I/O port space as the DSP driver reaches it; the one seam to the card.
class DspPort {
public:
    virtual ~DspPort() = default;
    // Writes one byte to a 16-bit I/O port.
    virtual void outByte(std::uint16_t port, std::uint8_t value) = 0;
    // Reads one byte from a 16-bit I/O port; a port with nothing behind it reads 0xFF.
    virtual std::uint8_t inByte(std::uint16_t port) = 0;
};
