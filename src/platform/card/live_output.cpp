/*
 * Gathers incoming samples in one fixed chunk and hands it to the device whenever it fills. The
 * state hangs on device_: the first cardReset tries to set it, a failed write empties it, and
 * while it is empty samples are dropped. Draining sends the partly filled chunk, then closes the
 * device.
 */
#include "platform/card/live_output.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace {

constexpr std::uint32_t kMsPerSecond = 1000;

} // namespace

// The division rounds down: 11025 Hz gives 11025 * 25 / 1000 = 275 samples. The report is held by
// reference and must outlive this object, whose destructor can still call it.
LiveOutput::LiveOutput(std::uint32_t rate_hz, const SoundProblemReport& report)
    : rateHz_(rate_hz), report_(report), chunk_(rate_hz * kChunkMs / kMsPerSecond)
{
}

void LiveOutput::reportNoOutput(const std::string& reason) const
{
    if (report_)
        report_(Status::refused("no sound output: " + reason));
}

LiveOutput::~LiveOutput()
{
    // Does nothing after finish, which has already emptied device_.
    drain();
}

void LiveOutput::cardReset()
{
    if (!triedOpen_) {
        // Set before the attempt, so that a failed open is not retried at later resets.
        triedOpen_ = true;
        open();
    }
}

void LiveOutput::open()
{
    const auto chunk_samples = static_cast<std::uint32_t>(chunk_.size());
    const Status pulse = pulse_.open(rateHz_, kLatencyMs, chunk_samples, device_);
    if (pulse.ok())
        return;
    const Status alsa = alsa_.open(rateHz_, kLatencyMs, device_);
    if (alsa.ok())
        return;
    reportNoOutput("PulseAudio: " + pulse.reason() + "; ALSA: " + alsa.reason());
}

template <typename Sample, typename Convert>
void LiveOutput::put(const Sample* samples, std::size_t count, Convert convert)
{
    // Tests device_ each round, since writeChunk may drop it. With 200 of 275 used, 100 samples go
    // in as 75, a write, then 25.
    while (device_ && count > 0) {
        const std::size_t piece = std::min(count, chunk_.size() - chunkUsed_);
        std::transform(samples, samples + piece,
                       chunk_.begin() + static_cast<std::ptrdiff_t>(chunkUsed_), convert);
        chunkUsed_ += piece;
        samples += piece;
        count -= piece;
        if (chunkUsed_ == chunk_.size())
            writeChunk();
    }
}

void LiveOutput::putFrames(const std::uint8_t* frames, std::size_t count)
{
    put(frames, count, widenedFrame);
}

void LiveOutput::putSamples(const std::int16_t* samples, std::size_t count)
{
    put(samples, count, [](std::int16_t sample) { return sample; });
}

void LiveOutput::writeChunk()
{
    const Status written = device_->write(chunk_.data(), chunkUsed_);
    chunkUsed_ = 0;
    if (!written.ok()) {
        // The server went away mid-sound: go on silently, as without a card.
        reportNoOutput(written.reason());
        device_.reset();
    }
}

void LiveOutput::drain()
{
    if (!device_)
        return;
    if (chunkUsed_ > 0)
        writeChunk();
    // The write of the last piece may have failed and emptied device_.
    if (device_)
        device_->drain();
    device_.reset();
}
