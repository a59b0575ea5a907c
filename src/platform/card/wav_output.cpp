#include "platform/card/wav_output.h"

#include <array>
#include <limits>

#include "platform/claim/output_file.h"

namespace {

// WAV/RIFF format: field offsets of the canonical 44-byte header.
constexpr std::size_t kRiffTagAt = 0;
constexpr std::size_t kRiffSizeAt = 4;
constexpr std::size_t kWaveTagAt = 8;
constexpr std::size_t kFmtTagAt = 12;
constexpr std::size_t kFmtSizeAt = 16;
constexpr std::size_t kFormatAt = 20;
constexpr std::size_t kChannelsAt = 22;
constexpr std::size_t kRateAt = 24;
constexpr std::size_t kByteRateAt = 28;
constexpr std::size_t kBlockAlignAt = 32;
constexpr std::size_t kBitsAt = 34;
constexpr std::size_t kDataTagAt = 36;
constexpr std::size_t kDataSizeAt = 40;
constexpr std::size_t kSizeFieldBytes = 4;
constexpr std::uint32_t kFmtChunkBytes = 16;
constexpr std::uint16_t kPcmFormat = 1;
constexpr std::uint16_t kChannels = 1;
constexpr std::uint16_t kBitsPerByte = 8;
// The RIFF size counts everything after its own field: "WAVE", the fmt chunk, the data chunk head.
constexpr std::uint32_t kRiffOverheadBytes = kWavHeaderBytes - kWaveTagAt;
// RIFF sizes are 32-bit; a longer recording keeps the largest sizes the header can hold (an
// even number, so whole 16-bit samples too).
constexpr std::uint64_t kMaxDataBytes = std::numeric_limits<std::uint32_t>::max()
                                        - kRiffOverheadBytes - 1;

void putTag(WavOutput::Header& header, std::size_t at, const char (&tag)[5])
{
    for (std::size_t i = 0; i < 4; ++i)
        header[at + i] = static_cast<std::uint8_t>(tag[i]);
}

void putLittle16(WavOutput::Header& header, std::size_t at, std::uint16_t value)
{
    header[at] = static_cast<std::uint8_t>(value);
    header[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putLittle32(WavOutput::Header& header, std::size_t at, std::uint32_t value)
{
    putLittle16(header, at, static_cast<std::uint16_t>(value));
    putLittle16(header, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// 16-bit samples are laid out low byte first a block at a time, in a buffer on the stack.
constexpr std::size_t kSampleBlock = 2048;

} // namespace

WavOutput::WavOutput(std::uint32_t rate_hz, std::uint16_t bits_per_sample)
    : rateHz_(rate_hz), bitsPerSample_(bits_per_sample)
{
}

void WavOutput::putSamples(const std::int16_t* samples, std::size_t count)
{
    std::uint8_t bytes[2 * kSampleBlock];
    while (count > 0) {
        const std::size_t piece = count < kSampleBlock ? count : kSampleBlock;
        for (std::size_t i = 0; i < piece; ++i) {
            const auto bits = static_cast<std::uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<std::uint8_t>(bits);
            bytes[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
        }
        file_.appendBytes(bytes, 2 * piece);
        samples += piece;
        count -= piece;
    }
}

std::uint64_t WavOutput::wholeSamples(std::uint64_t data_bytes) const
{
    const std::uint64_t sample_bytes = bitsPerSample_ / kBitsPerByte;
    return data_bytes - data_bytes % sample_bytes;
}

Status WavOutput::start(int fd)
{
    file_.adopt(fd);
    file_.watchFlushes(updateSizes, this);
    return writeFirstHeader();
}

Status WavOutput::writeFirstHeader()
{
    // The sizes are written last, over the header: a pipe cannot take them.
    if (!file_.seekable()) {
        file_.close();
        return Status::refused(kWavNotSeekable);
    }
    // On disk at once, so that even a program killed outright leaves a valid file.
    const Header header = makeHeader(0);
    file_.append(header.data(), header.size());
    file_.flush();
    Status written = file_.error();
    if (!written.ok())
        file_.close();
    return written;
}

std::vector<std::uint8_t> WavOutput::emptyHeader() const
{
    const Header header = makeHeader(0);
    return {header.begin(), header.end()};
}

void WavOutput::updateSizes(void* wav, std::uint64_t on_disk)
{
    auto& self = *static_cast<WavOutput*>(wav);
    if (on_disk < kWavHeaderBytes)
        return;
    const Header header = self.makeHeader(self.wholeSamples(on_disk - kWavHeaderBytes));
    // Both sizes in one write, with the unchanged fields between them, so that a run killed
    // outright never leaves one size updated and not the other.
    self.file_.writeAt(kRiffSizeAt, &header[kRiffSizeAt],
                       kDataSizeAt + kSizeFieldBytes - kRiffSizeAt);
}

Status WavOutput::finish()
{
    file_.flush();
    finishFromSignal();
    return file_.close();
}

void WavOutput::finishFromSignal()
{
    const std::uint64_t size = file_.flushFromSignal();
    if (size < kWavHeaderBytes)
        return;
    std::uint64_t frames = size - kWavHeaderBytes;
    // A full disk may have cut a 16-bit sample in two: the file ends on the last whole one.
    if (wholeSamples(frames) != frames) {
        frames = wholeSamples(frames);
        file_.truncate(kWavHeaderBytes + frames);
    }
    // A chunk of odd length is followed by a pad byte that its size does not count (RIFF format).
    // On a full disk the last frame gives way to it.
    const std::uint8_t pad = 0;
    if (frames % 2 != 0 && !file_.writeAt(size, &pad, 1).ok()) {
        --frames;
        file_.truncate(kWavHeaderBytes + frames);
    }
    const Header header = makeHeader(frames);
    file_.writeAt(0, header.data(), header.size());
}

WavOutput::Header WavOutput::makeHeader(std::uint64_t data_bytes) const
{
    const std::uint32_t data_size = static_cast<std::uint32_t>(
        data_bytes < kMaxDataBytes ? data_bytes : kMaxDataBytes);
    const auto block_align = static_cast<std::uint16_t>(kChannels * bitsPerSample_ / kBitsPerByte);
    const std::uint32_t padded = data_size + (data_size % 2);
    Header header{};
    putTag(header, kRiffTagAt, "RIFF");
    putLittle32(header, kRiffSizeAt, kRiffOverheadBytes + padded);
    putTag(header, kWaveTagAt, "WAVE");
    putTag(header, kFmtTagAt, "fmt ");
    putLittle32(header, kFmtSizeAt, kFmtChunkBytes);
    putLittle16(header, kFormatAt, kPcmFormat);
    putLittle16(header, kChannelsAt, kChannels);
    putLittle32(header, kRateAt, rateHz_);
    putLittle32(header, kByteRateAt, rateHz_ * block_align);
    putLittle16(header, kBlockAlignAt, block_align);
    putLittle16(header, kBitsAt, bitsPerSample_);
    putTag(header, kDataTagAt, "data");
    putLittle32(header, kDataSizeAt, data_size);
    return header;
}
