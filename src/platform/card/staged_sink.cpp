#include "platform/card/staged_sink.h"

#include <algorithm>
#include <utility>

namespace {

// Frames are rendered 10 ms at a time: short beside live output's 25 ms writes, so that the
// stage adds little to the latency, and long enough that the resampler is seldom called.
constexpr std::uint32_t kBlocksPerSecond = 100;

} // namespace

StagedSink::StagedSink(std::unique_ptr<OutputStage> stage, std::uint32_t card_rate_hz,
                       SoundSink& samples, const SoundProblemReport& report)
    : stage_(std::move(stage)), samples_(samples), report_(report),
      held_(std::max<std::uint32_t>(1, card_rate_hz / kBlocksPerSecond))
{
}

void StagedSink::putFrames(const std::uint8_t* frames, std::size_t count)
{
    // What is held goes first; then whole blocks straight from the caller's frames.
    while (count > 0 && heldCount_ > 0) {
        putFrame(*frames++);
        --count;
    }
    const std::size_t whole = count - count % held_.size();
    for (std::size_t first = 0; first < whole; first += held_.size())
        render(frames + first, held_.size());
    for (std::size_t i = whole; i < count; ++i)
        putFrame(frames[i]);
}

void StagedSink::renderHeld()
{
    render(held_.data(), heldCount_);
    heldCount_ = 0;
}

void StagedSink::render(const std::uint8_t* frames, std::size_t count)
{
    if (!stage_)
        return;
    rendered_.clear();
    deliver(stage_->render(frames, count, rendered_));
}

void StagedSink::deliver(const Status& made)
{
    if (!made.ok()) {
        stage_.reset();
        if (report_)
            report_(Status::refused("the card's output stage: " + made.reason()));
        return;
    }
    if (!rendered_.empty())
        samples_.putSamples(rendered_.data(), rendered_.size());
}

Status StagedSink::finish()
{
    renderHeld();
    if (!stage_)
        return Status();
    rendered_.clear();
    const Status finished = stage_->finish(rendered_);
    // Nothing may be rendered after the end.
    stage_.reset();
    // A failure is said by the report, as one mid-sound is: the sound before it stands.
    deliver(finished);
    return Status();
}
