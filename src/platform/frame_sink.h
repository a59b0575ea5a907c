#pragma once

#include <cstdint>

// Where the simulated card's DAC output goes: one 8-bit unsigned mono frame per sample.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Told each time the card comes out of reset; live output opens its device on the first.
    virtual void cardReset() {}
    // Takes the next frame; called once per sample, so it must be cheap.
    virtual void putFrame(std::uint8_t frame) = 0;
};
