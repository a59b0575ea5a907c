/*
 * Plays the card's output live, gathering frames or samples into a chunk and writing it to a sound
 * device each time it is full. The first cardReset() opens the device, through PulseAudio or, if
 * that is refused, ALSA. While device_ is empty, putFrames() and putSamples() drop what they are
 * given; a failed write empties it too. drain() writes the unfinished chunk, lets it play out and
 * closes the device.
 */
#include "platform/card/live_output.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

namespace {

constexpr std::uint32_t kMsPerSecond = 1000;

} // namespace

LiveOutput::LiveOutput(std::uint32_t rate_hz, SoundProblemReport report, SampleFormat format)
    : rateHz_(rate_hz), report_(std::move(report)), format_(format),
      chunk_(rate_hz * kChunkMs / kMsPerSecond * sampleBytes(format))
{
}

void LiveOutput::reportNoOutput(const std::string& reason) const
{
    if (report_)
        report_(Status::refused("no sound output: " + reason));
}

LiveOutput::~LiveOutput()
{
    drain();
}

void LiveOutput::cardReset()
{
    // Marked before the outcome is known, so a refused open is reported once and not tried again
    // at each reset.
    if (!triedOpen_) {
        triedOpen_ = true;
        open();
    }
}

void LiveOutput::open()
{
    const auto chunk_frames = static_cast<std::uint32_t>(chunk_.size() / sampleBytes(format_));
    const Status pulse = pulse_.open(format_, rateHz_, kLatencyMs, chunk_frames, device_);
    if (pulse.ok())
        return;
    const Status alsa = alsa_.open(format_, rateHz_, kLatencyMs, device_);
    if (alsa.ok())
        return;
    reportNoOutput("PulseAudio: " + pulse.reason() + "; ALSA: " + alsa.reason());
}

void LiveOutput::putFrames(const std::uint8_t* frames, std::size_t count)
{
    // device_ is tested on each pass because writeChunk() drops it when a write fails.
    while (device_ && count > 0) {
        const std::size_t piece = std::min(count, chunk_.size() - chunkUsed_);
        std::copy_n(frames, piece, chunk_.begin() + static_cast<std::ptrdiff_t>(chunkUsed_));
        chunkUsed_ += piece;
        frames += piece;
        count -= piece;
        if (chunkUsed_ == chunk_.size())
            writeChunk();
    }
}

void LiveOutput::putSamples(const std::int16_t* samples, std::size_t count)
{
    // The chunk holds a whole number of samples, so each fills two of its bytes.
    for (std::size_t i = 0; device_ && i < count; ++i) {
        // The low byte goes first: -2 is 0xFFFE and is stored as FE, FF.
        const auto bits = static_cast<std::uint16_t>(samples[i]);
        chunk_[chunkUsed_] = static_cast<std::uint8_t>(bits);
        chunk_[chunkUsed_ + 1] = static_cast<std::uint8_t>(bits >> 8);
        chunkUsed_ += 2;
        if (chunkUsed_ == chunk_.size())
            writeChunk();
    }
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
    // The last writeChunk() may have dropped the device.
    if (device_)
        device_->drain();
    device_.reset();
}
