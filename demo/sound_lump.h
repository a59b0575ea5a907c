#pragma once

// DOOM's digital sound lumps: an 8-byte header (format 3 in two bytes, the sample rate in
// two, the sample count in four, each least significant byte first), then one unsigned
// 8-bit sample a byte, 128 silence. The game plays them at 11025 Hz whatever the header
// says, so a sound recorded at another rate is resampled to it.

#include <cstdint>
#include <optional>
#include <string>

#include "iwad.h"

inline constexpr std::size_t kSoundHeaderBytes = 8;
inline constexpr std::uint32_t kSoundFormat = 3;
inline constexpr std::uint32_t kDoomRateHz = 11025;

// What a sound lump's header says, checked against the lump it heads.
struct SoundHeader {
    std::uint32_t rate_hz = 0;
    std::uint32_t samples = 0; // those the lump holds: the count, or fewer if it is cut short
};

// The header of a lump of lump_bytes bytes that begins with header (8 bytes); nothing
// for what is no digital sound: too short, another format, or a rate of 0.
std::optional<SoundHeader> decodeSoundHeader(const std::string& header, std::uint32_t lump_bytes);

// How many samples a sound of samples at rate_hz has at 11025 Hz: the nearest whole
// number, halves up.
std::uint64_t resampledCount(std::uint32_t samples, std::uint32_t rate_hz);

// Appends the lump of the sound whose samples begin at first in iwad, resampled to
// 11025 Hz: its header, then exactly resampledCount samples. Freedoom's lumps carry no
// padding (the count is every byte after the header), and neither does this one. Memory
// stays within a few blocks, however long the sound.
void appendResampledSound(const IwadBytes& iwad, std::uint64_t first, const SoundHeader& sound,
                          std::string& out);
