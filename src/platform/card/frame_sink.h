#pragma once

#include <cstddef>
#include <cstdint>

// Where the simulated card's DAC output goes: one 8-bit unsigned mono frame per sample.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    // Told each time the card comes out of reset; on the first, live output opens its device
    // and a WAV file is claimed.
    virtual void cardReset() {}
    // Takes the next frame; called once per sample, so it must be cheap.
    virtual void putFrame(std::uint8_t frame) = 0;
    // Takes count frames in order, as count calls of putFrame would.
    virtual void putFrames(const std::uint8_t* frames, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            putFrame(frames[i]);
    }
};

// Where the card's output stage sends its 16-bit signed mono samples at 48 kHz.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    // Told each time the card comes out of reset, as a FrameSink is.
    virtual void cardReset() {}
    // Takes count samples in order.
    virtual void putSamples(const std::int16_t* samples, std::size_t count) = 0;
};
