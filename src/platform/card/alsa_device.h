#pragma once

#include <cstdint>
#include <memory>

#include "platform/card/sound_device.h"

// Opens ALSA's "default" playback device into device, loading libasound.so.2 on first use;
// refused, with device empty and a reason that names the device tried, when it cannot.
Status openAlsaDevice(std::uint32_t rate_hz, std::uint32_t latency_ms, std::unique_ptr<SoundDevice>& device);
