#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

// A link after the card in its output chain (sound_output.h draws the chains), with the same
// few entry points for every link, as a sox effect has: told each time the card comes out of
// reset, given the sound of the link before it, and finished once at the end, first link to
// last. The card gives 8-bit unsigned mono frames at its own rate, an output stage 16-bit
// signed mono samples at 48 kHz; the chain is built so that each link is given the kind it
// takes, and a kind it does not take goes nowhere.
class SoundSink {
public:
    virtual ~SoundSink() = default;
    // Told each time the card comes out of reset; on the first, live output opens its device
    // and a WAV file is claimed.
    virtual void cardReset() {}
    // Takes the card's next frame; called once per sample, so it must be cheap.
    virtual void putFrame(std::uint8_t /*frame*/) {}
    // Takes count frames in order, as count calls of putFrame would.
    virtual void putFrames(const std::uint8_t* frames, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            putFrame(frames[i]);
    }
    // Takes an output stage's next count samples in order.
    virtual void putSamples(const std::int16_t* /*samples*/, std::size_t /*count*/) {}
    // Lets out what the link still holds, to the next link, and completes what it owns (live
    // sound drained, a file finished); refused with the line to report. Once is enough.
    virtual Status finish() { return Status(); }
};
