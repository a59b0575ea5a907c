#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A playback stream of 8-bit unsigned mono frames on the machine's sound server or device.
class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    // Queues frames for playback, blocking while the stream's buffer is full, so that the
    // caller runs at the stream's rate; returns "" or why the stream failed.
    virtual std::string write(const std::uint8_t* frames, std::size_t count) = 0;
    // Blocks until every frame written has been played.
    virtual void drain() = 0;
};
