#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

// A mono playback stream of 16-bit signed samples in the machine's byte order, on the
// machine's sound server or device. Live sound is 16-bit whatever the card makes: a server
// that runs out of samples may fill the gap with zero bytes (PipeWire's PulseAudio server
// does, whatever the stream's format), silence in 16-bit signed but full scale in the card's
// 8-bit unsigned.
class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    // Queues count samples, blocking while the stream's buffer is full, so that the caller
    // runs at the stream's rate; refused, with the library's name, when the stream failed.
    virtual Status write(const std::int16_t* samples, std::size_t count) = 0;
    // Blocks until every sample written has been played; a failure here loses nothing more.
    virtual void drain() = 0;
};
