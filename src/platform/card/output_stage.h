#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/card/sound_settings.h"
#include "platform/status.h"

// The rate of what an output stage renders.
constexpr std::uint32_t kOutputStageRateHz = 48000;

// The card's analogue output as a filter model hears it: each 8-bit frame held on the DAC for
// its whole period at the card's rate, through the board's low-pass, rendered as 16-bit mono
// at 48 kHz. Streaming: frames go in as the card makes them, samples come out as they are
// ready, and finish lets the rest out so that the whole is as long as the input, to a sample.
class OutputStage {
public:
    // Makes the stage of filter for frames at card_rate_hz; refused for off, which has none,
    // and, naming the library, when libsoxr cannot be loaded or cannot make the resampler.
    static Status open(OutputFilter filter, std::uint32_t card_rate_hz,
                       std::unique_ptr<OutputStage>& stage);

    ~OutputStage();
    OutputStage(const OutputStage&) = delete;
    OutputStage& operator=(const OutputStage&) = delete;

    // Takes count frames in order and appends to out the samples ready so far.
    Status render(const std::uint8_t* frames, std::size_t count, std::vector<std::int16_t>& out);

    // Ends the input: appends the rest, so that all the samples appended add up to
    // round(frames * 48000 / card_rate_hz). Nothing may be rendered after it.
    Status finish(std::vector<std::int16_t>& out);

    struct State;

private:
    explicit OutputStage(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
