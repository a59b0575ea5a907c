#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/card/output_stage.h"
#include "platform/card/sound_problem.h"
#include "platform/card/sound_sink.h"

// The link of the card's output chain that stands for its board's output stage: the card's
// frames held, filtered and rendered a few milliseconds at a time into 16-bit samples for the
// next link. A stage that fails is reported once, and what follows goes nowhere.
class StagedSink : public SoundSink {
public:
    StagedSink(std::unique_ptr<OutputStage> stage, std::uint32_t card_rate_hz, SoundSink& samples,
               const SoundProblemReport& report);
    void cardReset() override { samples_.cardReset(); }
    void putFrame(std::uint8_t frame) override
    {
        held_[heldCount_++] = frame;
        if (heldCount_ == held_.size())
            renderHeld();
    }
    void putFrames(const std::uint8_t* frames, std::size_t count) override;
    // Renders what is held and lets out what the stage still holds, so that the samples last
    // as long as the frames did; later frames go nowhere. Once is enough.
    Status finish() override;

private:
    void renderHeld();
    void render(const std::uint8_t* frames, std::size_t count);
    // Hands on what the stage made, or reports once why it could not and drops the stage.
    void deliver(const Status& made);

    std::unique_ptr<OutputStage> stage_;
    SoundSink& samples_;
    const SoundProblemReport& report_;
    std::vector<std::uint8_t> held_;
    std::size_t heldCount_ = 0;
    std::vector<std::int16_t> rendered_;
};
