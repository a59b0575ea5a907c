#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

// A playback stream of 8-bit unsigned mono frames on the machine's sound server or device.
class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    // Queues frames for playback, blocking while the stream's buffer is full, so that the
    // caller runs at the stream's rate; refused, with the library's name, when the stream failed.
    virtual Status write(const std::uint8_t* frames, std::size_t count) = 0;
    // Blocks until every frame written has been played; a failure here loses nothing more.
    virtual void drain() = 0;
};
