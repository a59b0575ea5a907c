/*
 * Plays sound through PulseAudio, or through ALSA when that does not open. The first card reset
 * opens the device, and drain sends the partly filled last chunk before closing it. Without a
 * device, or after a failed write, device_ is null and stderr has the reason.
 */
#include "platform/live_output.h"

#include <cstdio>
#include <string>

#include "platform/alsa_device.h"
#include "platform/pulse_device.h"

namespace {

constexpr std::uint32_t kMsPerSecond = 1000;

void reportNoOutput(const std::string& reason)
{
    std::fprintf(stderr, "klaxmoor: no sound output: %s\n", reason.c_str());
}

} // namespace

LiveOutput::LiveOutput(std::uint32_t rate_hz)
    : rate_hz_(rate_hz), chunk_(rate_hz * kChunkMs / kMsPerSecond)
{
}

LiveOutput::~LiveOutput()
{
    drain();
}

void LiveOutput::cardReset()
{
    if (!tried_open_) {
        // Set before the attempt, so a failed open is not repeated at later resets.
        tried_open_ = true;
        open();
    }
}

void LiveOutput::open()
{
    const auto chunk_frames = static_cast<std::uint32_t>(chunk_.size());
    std::string pulse_reason;
    device_ = openPulseDevice(rate_hz_, kLatencyMs, chunk_frames, pulse_reason);
    if (device_)
        return;
    std::string alsa_reason;
    device_ = openAlsaDevice(rate_hz_, kLatencyMs, alsa_reason);
    if (device_)
        return;
    reportNoOutput("PulseAudio: " + pulse_reason + "; ALSA: " + alsa_reason);
}

void LiveOutput::writeChunk()
{
    const std::string reason = device_->write(chunk_.data(), chunk_used_);
    chunk_used_ = 0;
    if (!reason.empty()) {
        // The server went away mid-sound: go on silently, as without a card.
        reportNoOutput(reason);
        device_.reset();
    }
}

void LiveOutput::drain()
{
    if (!device_)
        return;
    if (chunk_used_ > 0)
        writeChunk();
    // A failed write in writeChunk has already dropped the device, hence the second test.
    if (device_)
        device_->drain();
    device_.reset();
}
