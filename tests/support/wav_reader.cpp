/*
 * Checks WAV bytes against one fixed layout, a 44-byte header followed by a single data chunk, and
 * copies the samples out. The first mismatch ends the reading and is named in problem; frames is
 * then empty, though the format fields may already be set. The length check must come first,
 * because the helpers index without checking bounds.
 */
#include "support/wav_reader.h"

#include <cstring>

namespace {

constexpr std::size_t kHeaderBytes = 44;

std::uint32_t little32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8
           | static_cast<std::uint32_t>(bytes[at + 2]) << 16
           | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t little16(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

bool tagAt(const std::vector<std::uint8_t>& bytes, std::size_t at, const char* tag)
{
    // Compares exactly four bytes, so the space in "fmt " counts.
    return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

} // namespace

WavContents readWav(const std::vector<std::uint8_t>& bytes)
{
    WavContents wav;
    if (bytes.size() < kHeaderBytes) {
        wav.problem = "shorter than a header: " + std::to_string(bytes.size()) + " bytes";
        return wav;
    }
    // The offsets are fixed, so a file with another chunk between fmt and data is turned down.
    if (!tagAt(bytes, 0, "RIFF") || !tagAt(bytes, 8, "WAVE") || !tagAt(bytes, 12, "fmt ")
        || !tagAt(bytes, 36, "data")) {
        wav.problem = "chunk tags are not RIFF/WAVE/fmt /data";
        return wav;
    }
    if (little32(bytes, 16) != 16 || little16(bytes, 20) != 1) {
        wav.problem = "fmt chunk is not 16-byte PCM";
        return wav;
    }
    wav.channels = little16(bytes, 22);
    wav.rate_hz = little32(bytes, 24);
    wav.bits_per_sample = little16(bytes, 34);
    // Two channels of 16 bits make 4 bytes a frame; at 22050 Hz the byte rate must then be 88200.
    const std::uint32_t frame_bytes = static_cast<std::uint32_t>(wav.channels * wav.bits_per_sample
                                                                 / 8);
    if (little32(bytes, 28) != wav.rate_hz * frame_bytes || little16(bytes, 32) != frame_bytes) {
        wav.problem = "byte rate or block align disagrees with the format";
        return wav;
    }
    const std::uint32_t data_bytes = little32(bytes, 40);
    // The data size leaves out the pad byte, but the RIFF size counts it: 5 data bytes pad to 6,
    // for a RIFF size of 42 and a file of 50 bytes.
    const std::size_t padded = data_bytes + (data_bytes % 2);
    if (little32(bytes, 4) != 36 + padded) {
        wav.problem = "RIFF size " + std::to_string(little32(bytes, 4))
                      + " does not match data size " + std::to_string(data_bytes);
        return wav;
    }
    if (bytes.size() != kHeaderBytes + padded) {
        wav.problem = "file is " + std::to_string(bytes.size()) + " bytes; header says "
                      + std::to_string(kHeaderBytes + padded);
        return wav;
    }
    // The length is already known to match, so the last byte is the pad.
    if (padded != data_bytes && bytes.back() != 0) {
        wav.problem = "pad byte is not zero";
        return wav;
    }
    wav.frames.assign(bytes.begin() + kHeaderBytes, bytes.begin() + kHeaderBytes + data_bytes);
    return wav;
}
