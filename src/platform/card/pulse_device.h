#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/card/sound_device.h"

// Opens a playback stream named "klaxmoor" through the PulseAudio simple API, loading
// libpulse-simple.so.0 on first use; returns nullptr and sets reason when it cannot.
std::unique_ptr<SoundDevice> openPulseDevice(std::uint32_t rate_hz, std::uint32_t latency_ms,
                                             std::uint32_t chunk_frames, std::string& reason);
