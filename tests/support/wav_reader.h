#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a canonical 44-byte-header PCM WAV file holds, checked against its own sizes.
struct WavContents {
    std::string problem; // "" for a well-formed file, else what is wrong with it
    std::uint16_t channels = 0;
    std::uint16_t bits_per_sample = 0;
    std::uint32_t rate_hz = 0;
    std::vector<std::uint8_t> frames;
};

// Reads a WAV file's bytes; a header whose sizes disagree with the file's length, a missing or
// non-zero pad byte, or bytes past the data chunk are reported in problem.
WavContents readWav(const std::vector<std::uint8_t>& bytes);
