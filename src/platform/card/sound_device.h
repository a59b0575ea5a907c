#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/status.h"

// How a playback stream's samples are laid out: the card's own 8-bit unsigned frames, or an
// output stage's 16-bit signed ones, low byte first.
enum class SampleFormat { u8, s16le };

// The bytes one mono sample of format takes.
constexpr std::size_t sampleBytes(SampleFormat format)
{
    return format == SampleFormat::u8 ? 1 : 2;
}

// A mono playback stream on the machine's sound server or device.
class SoundDevice {
public:
    virtual ~SoundDevice() = default;
    // Queues count bytes of whole samples in the stream's format, blocking while the stream's
    // buffer is full, so that the caller runs at the stream's rate; refused, with the
    // library's name, when the stream failed.
    virtual Status write(const std::uint8_t* bytes, std::size_t count) = 0;
    // Blocks until every sample written has been played; a failure here loses nothing more.
    virtual void drain() = 0;
};
