#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/files/appending_file.h"
#include "platform/status.h"

// The canonical RIFF/WAVE PCM header: RIFF chunk head, 16-byte fmt chunk, data chunk head.
constexpr std::size_t kWavHeaderBytes = 44;

// Writes the card's frames as an 8-bit mono PCM WAV file, or an output stage's samples as a
// 16-bit one, as fast as they come; WavRecording hands it a chain's sound.
class WavOutput {
public:
    // An 8-bit file takes frames by putFrame and putFrames, a 16-bit one samples by putSamples.
    explicit WavOutput(std::uint32_t rate_hz, std::uint16_t bits_per_sample = 8);
    // Writes a header for no frames to fd, open for writing and already emptied, so that it
    // is a valid file from the start; refused, with fd closed, when fd cannot seek or the
    // write failed.
    Status start(int fd);
    void putFrame(std::uint8_t frame) { file_.appendByte(frame); }
    void putFrames(const std::uint8_t* frames, std::size_t count)
    {
        file_.appendBytes(frames, count);
    }
    // Takes count 16-bit samples in order, written low byte first.
    void putSamples(const std::int16_t* samples, std::size_t count);
    // Writes the last frames, the pad byte and the final sizes, and closes the file; refused
    // with the first write that failed. Does nothing once closed; frames put after that are
    // dropped.
    Status finish();
    // The same from a signal handler, leaving the file open; async-signal-safe.
    void finishFromSignal();

    using Header = std::array<std::uint8_t, kWavHeaderBytes>;
    // The header for a data chunk of data_bytes (WAV/RIFF format, little-endian fields); past
    // what 32-bit sizes hold, the largest even size, so that the padded RIFF size never wraps.
    Header makeHeader(std::uint64_t data_bytes) const;

    // The header start writes: a file of no frames yet.
    std::vector<std::uint8_t> emptyHeader() const;

private:
    Status writeFirstHeader();
    // After each flush: the header's two sizes brought up to the frames on disk, so that a
    // run killed outright or a power cut leaves them at most one flush behind.
    static void updateSizes(void* wav, std::uint64_t on_disk);
    // data_bytes cut down to whole samples.
    std::uint64_t wholeSamples(std::uint64_t data_bytes) const;

    std::uint32_t rateHz_;
    std::uint16_t bitsPerSample_;
    AppendingFile file_;
};
