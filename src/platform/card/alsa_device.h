#pragma once

#include <cstdint>
#include <memory>

#include "platform/card/sound_device.h"

// Opens ALSA's "default" playback device, loading libasound.so.2 at the first open and
// holding it; a device must not outlive it.
class AlsaOpener {
public:
    AlsaOpener();
    ~AlsaOpener();
    AlsaOpener(const AlsaOpener&) = delete;
    AlsaOpener& operator=(const AlsaOpener&) = delete;

    // The device into device; refused, with device empty and a reason that names the device
    // tried, when it cannot be opened.
    Status open(std::uint32_t rate_hz, std::uint32_t latency_ms,
                std::unique_ptr<SoundDevice>& device);

    struct Library;

private:
    std::unique_ptr<Library> library_;
};
