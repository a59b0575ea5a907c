#pragma once

#include <cstdint>
#include <memory>

#include "platform/card/sound_device.h"

// Opens playback streams named "klaxmoor" through the PulseAudio simple API, loading
// libpulse-simple.so.0 at the first open and holding it; a stream must not outlive it.
class PulseOpener {
public:
    PulseOpener();
    ~PulseOpener();
    PulseOpener(const PulseOpener&) = delete;
    PulseOpener& operator=(const PulseOpener&) = delete;

    // A stream at rate_hz into device, each blocking write chunk_samples long; refused, with
    // device empty, when it cannot be opened.
    Status open(std::uint32_t rate_hz, std::uint32_t latency_ms, std::uint32_t chunk_samples,
                std::unique_ptr<SoundDevice>& device);

    struct Library;

private:
    std::unique_ptr<Library> library_;
};
