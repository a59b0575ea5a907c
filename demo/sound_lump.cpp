/*
 * Reads the header of a digital sound lump and writes the sound out as a new lump at 11025 Hz. A
 * decoded header has a rate above 0 and a sample count the lump can hold; resampledCount turns the
 * two into the new length, which goes into the new header before a single sample is made. The
 * samples then stream block by block from the IWAD through soxr, and the result is cut or padded
 * to match that length.
 */
#include "sound_lump.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kBitsPerByte = 8;
constexpr std::uint32_t kByteMask = 0xFF;
constexpr std::size_t kFormatAt = 0;
constexpr std::size_t kRateAt = 2;
constexpr std::size_t kCountAt = 4;
// Unsigned 8-bit samples centred on 128, as floats from -1 to just below 1.
constexpr float kSilence = 128.0f;
constexpr float kFullScale = 128.0f;
constexpr float kLargestSample = 255.0f;
// Samples read and resampled at a time.
constexpr std::size_t kBlockSamples = 16384;

std::uint32_t decodeShort(const std::string& bytes, std::size_t at)
{
    // The casts stop bytes from 0x80 up from being extended as negative numbers. Bytes 0x11 0x2B
    // give 0x2B11, or 11025.
    return static_cast<unsigned char>(bytes[at])
           | (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << kBitsPerByte);
}

void encodeShort(std::string& out, std::uint32_t value)
{
    out += static_cast<char>(value & kByteMask);
    out += static_cast<char>((value >> kBitsPerByte) & kByteMask);
}

char sampleByte(float value)
{
    // The filter can overshoot, and even 1.0 maps to 256, one more than a byte holds; without the
    // clamp the conversion to unsigned char would be undefined.
    const float sample = std::clamp(std::rint(value * kFullScale + kSilence), 0.0f, kLargestSample);
    return static_cast<char>(static_cast<unsigned char>(sample));
}

using Resampler = std::unique_ptr<soxr, decltype(&soxr_delete)>;

} // namespace

std::optional<SoundHeader> decodeSoundHeader(const std::string& header, std::uint32_t lump_bytes)
{
    // The length test also keeps the subtraction below from wrapping under 0.
    if (lump_bytes < kSoundHeaderBytes || header.size() < kSoundHeaderBytes
        || decodeShort(header, kFormatAt) != kSoundFormat)
        return std::nullopt;
    const std::uint32_t rate_hz = decodeShort(header, kRateAt);
    // resampledCount divides by the rate.
    if (rate_hz == 0)
        return std::nullopt;
    const std::uint32_t count = decodeWadField(header, kCountAt);
    const auto held = static_cast<std::uint32_t>(lump_bytes - kSoundHeaderBytes);
    // A count of 1000 in a lump of 508 bytes becomes 500.
    return SoundHeader{rate_hz, std::min(count, held)};
}

std::uint64_t resampledCount(std::uint32_t samples, std::uint32_t rate_hz)
{
    // Adding half the divisor before dividing rounds halves up without floating point: 3 samples
    // at 22050 Hz are (66150 + 22050) / 44100 = 2, from an exact 1.5. The products need 64 bits.
    return (std::uint64_t{samples} * kDoomRateHz * 2 + rate_hz) / (std::uint64_t{rate_hz} * 2);
}

void appendResampledSound(const IwadBytes& iwad, std::uint64_t first, const SoundHeader& sound,
                          std::string& out)
{
    const std::uint64_t count = resampledCount(sound.samples, sound.rate_hz);
    encodeShort(out, kSoundFormat);
    encodeShort(out, kDoomRateHz);
    encodeWadField(out, count);

    soxr_error_t error = nullptr;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    Resampler resampler(soxr_create(sound.rate_hz, kDoomRateHz, 1, &error, nullptr, &quality,
                                    nullptr),
                        soxr_delete);
    if (!resampler)
        throw DemoFailure(iwad.name() + ": cannot resample a sound: " + error);

    std::string raw(kBlockSamples, '\0');
    std::vector<float> input(kBlockSamples);
    std::vector<float> output(kBlockSamples);
    std::uint64_t read = 0;
    std::uint64_t written = 0;
    // soxr takes input only as fast as its output is collected, so both stay one block.
    auto collect = [&](const float* from, std::size_t length) {
        std::size_t taken = 0;
        std::size_t made = 0;
        if (soxr_process(resampler.get(), from, length, &taken, output.data(), output.size(), &made)
            != nullptr)
            throw DemoFailure(iwad.name() + ": cannot resample a sound");
        // Samples past count are dropped, as the header already states the length.
        for (std::size_t i = 0; i < made && written < count; ++i, ++written)
            out += sampleByte(output[i]);
        return std::pair{taken, made};
    };
    while (read < sound.samples) {
        const std::size_t length = static_cast<std::size_t>(
            std::min<std::uint64_t>(kBlockSamples, sound.samples - read));
        iwad.read(first + read, length, raw.data());
        for (std::size_t i = 0; i < length; ++i)
            input[i] = (static_cast<unsigned char>(raw[i]) - kSilence) / kFullScale;
        for (std::size_t done = 0; done < length;) {
            const auto [taken, made] = collect(input.data() + done, length - done);
            // With no input taken and no output made, the loop would never end.
            if (taken == 0 && made == 0)
                throw DemoFailure(iwad.name() + ": cannot resample a sound");
            done += taken;
        }
        read += length;
    }
    // The end of input lets the filter's tail out.
    while (collect(nullptr, 0).second > 0) {
    }
    // soxr rounds its length as resampledCount does; should it come up short, the last
    // sample holds on.
    const char last = written > 0 ? out.back() : sampleByte(0.0f);
    for (; written < count; ++written)
        out += last;
}
