#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/card/sound_device.h"

// Opens ALSA's "default" playback device, loading libasound.so.2 on first use; returns
// nullptr and sets reason, which names the device tried, when it cannot.
std::unique_ptr<SoundDevice> openAlsaDevice(std::uint32_t rate_hz, std::uint32_t latency_ms,
                                            std::string& reason);
