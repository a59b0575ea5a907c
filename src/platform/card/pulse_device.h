#pragma once

#include <cstdint>
#include <memory>

#include "platform/card/sound_device.h"

// Opens a playback stream named "klaxmoor" through the PulseAudio simple API into device,
// loading libpulse-simple.so.0 on first use; refused, with device empty, when it cannot.
Status openPulseDevice(std::uint32_t rate_hz, std::uint32_t latency_ms, std::uint32_t chunk_frames,
                       std::unique_ptr<SoundDevice>& device);
