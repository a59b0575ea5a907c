// klaxmoor-demo-wad brings each sound to 11025 Hz: the new length and header, the tone's
// pitch and level kept, and lumps that need no resampling copied byte for byte.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/sound_lumps.h"
#include "support/temp_folder.h"
#include "support/tone_measure.h"
#include "support/wad_builder.h"
#include "support/wad_reader.h"

namespace {

constexpr double kToneHz = 700;
constexpr int kToneAmplitude = 100; // of the 127 an unsigned 8-bit sample has each side of 128
constexpr std::uint32_t kDoomRateHz = 11025;

// A DOOM sound lump: format 3, the rate, the count, then the samples.
std::string soundLump(std::uint32_t rate_hz, std::uint32_t count, const std::string& samples)
{
    return std::string{3, 0} + static_cast<char>(rate_hz & 0xFF)
           + static_cast<char>((rate_hz >> 8) & 0xFF) + littleEndian32(count) + samples;
}

std::string tone(std::uint32_t rate_hz, std::uint32_t samples)
{
    std::string bytes;
    for (std::uint32_t n = 0; n < samples; ++n)
        bytes += static_cast<char>(
            128
            + std::lrint(kToneAmplitude * std::sin(2 * std::numbers::pi * kToneHz * n / rate_hz)));
    return bytes;
}

struct ResampledCase {
    int sound;
    const char* what;
    std::string lump;
    std::uint32_t expected_count; // samples at 11025 Hz, the nearest whole number, halves up
    bool silent = false;
};

// Each case's lump in its sound's place; every other sound a 4-byte lump of zeros, as
// Freedoom has some.
std::string iwadOf(const std::vector<std::pair<int, std::string>>& lumps)
{
    WadBuilder wad(kSoundLumpNames.size() + 1);
    wad.anchor(0);
    for (std::size_t k = 0; k < kSoundLumpNames.size(); ++k)
        wad.entry(k + 1, kSoundLumpNames[k], std::string(4, '\0'));
    for (const auto& [sound, lump] : lumps)
        wad.entry(static_cast<std::size_t>(sound),
                  kSoundLumpNames[static_cast<std::size_t>(sound - 1)], lump);
    return wad.bytes();
}

std::string demoLump(const std::string& wad, int sound)
{
    return lumpNamed(wad, kSoundLumpNames[static_cast<std::size_t>(sound - 1)]);
}

std::uint32_t field32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 4; i > 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i - 1]);
    return value;
}

TEST(DemoWadResampling, EverySoundComesOutAt11025HzWithItsPitch)
{
    const ResampledCase cases[] = {
        {1, "22050 Hz, half a second", soundLump(22050, 11025, tone(22050, 11025)), 5513},
        {2, "44100 Hz", soundLump(44100, 4410, tone(44100, 4410)), 1103},
        {3, "16000 Hz", soundLump(16000, 8000, tone(16000, 8000)), 5513},
        {4, "17990 Hz", soundLump(17990, 2000, tone(17990, 2000)), 1226},
        {5, "8000 Hz, made longer", soundLump(8000, 3001, tone(8000, 3001)), 4136},
        {6, "bytes past the count are no sound", soundLump(22050, 4000, tone(22050, 6000)), 2000},
        {7, "a count past the lump's end takes what it holds",
         soundLump(22050, 10000, tone(22050, 3000)), 1500},
        {8, "silence stays silence", soundLump(22050, 1000, std::string(1000, '\x80')), 500, true},
    };
    std::vector<std::pair<int, std::string>> lumps;
    for (const ResampledCase& c : cases)
        lumps.emplace_back(c.sound, c.lump);
    TempFolder folder;
    folder.write("in.wad", iwadOf(lumps));
    RunResult run = runProgram(demoWadBinary(), {"--iwad", "in.wad", "out.wad"},
                               {.folder = folder.path()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.ends_with(", 0 with their PC-speaker sound, 8 resampled to 11025 Hz\n"))
        << run.out;
    const std::string wad = folder.read("out.wad");

    for (const ResampledCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string lump = demoLump(wad, c.sound);
        ASSERT_GE(lump.size(), 8u);
        // Format 3, 11025 Hz, the new count, and the samples with no padding around them.
        EXPECT_EQ(lump.substr(0, 4), std::string("\x03\x00\x11\x2B", 4));
        EXPECT_EQ(field32(lump, 4), c.expected_count);
        EXPECT_EQ(lump.size(), 8 + std::size_t{c.expected_count});
        if (c.silent) {
            EXPECT_EQ(lump.find_first_not_of('\x80', 8), std::string::npos);
            continue;
        }
        std::vector<std::int16_t> samples;
        int peak = 0;
        for (std::size_t i = 8; i < lump.size(); ++i) {
            const int centred = static_cast<unsigned char>(lump[i]) - 128;
            samples.push_back(static_cast<std::int16_t>(centred * 256));
            peak = std::max(peak, std::abs(centred));
        }
        const ToneMeasure measure = measureTone(samples, kDoomRateHz, kToneAmplitude / 3 * 256,
                                                1 / kToneHz);
        EXPECT_NEAR(measure.frequency_hz, kToneHz, kToneHz * 0.005);
        EXPECT_NEAR(peak, kToneAmplitude, 4);
    }
}

// What needs no resampling keeps its bytes; with --keep-rate, so does every sound.
TEST(DemoWadResampling, LumpsThatNeedNoResamplingKeepTheirBytes)
{
    const std::vector<std::pair<int, std::string>> lumps = {
        {1, soundLump(kDoomRateHz, 3000, tone(kDoomRateHz, 3000))},
        {2, soundLump(0, 100, std::string(100, '\x90'))}, // a rate of 0 is no sound
        {3, std::string("\x03\x00\x22\x56\x00", 5)},      // shorter than a header
        {4, soundLump(22050, 100, tone(22050, 100)).replace(0, 1, "\x02")}, // another format
        {5, soundLump(22050, 2000, tone(22050, 2000))},
    };
    const std::string iwad = iwadOf(lumps);
    for (bool keep_rate : {false, true}) {
        SCOPED_TRACE(keep_rate ? "--keep-rate" : "resampling");
        TempFolder folder;
        folder.write("in.wad", iwad);
        std::vector<std::string> arguments = {"--iwad", "in.wad", "out.wad"};
        if (keep_rate)
            arguments.insert(arguments.begin(), "--keep-rate");
        RunResult run = runProgram(demoWadBinary(), arguments, {.folder = folder.path()});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string wad = folder.read("out.wad");
        for (int sound = 1; sound <= static_cast<int>(kSoundLumpNames.size()); ++sound) {
            if (sound == 5 && !keep_rate) {
                EXPECT_EQ(demoLump(wad, sound).size(), 8u + 1000u);
            } else {
                EXPECT_EQ(demoLump(wad, sound), demoLump(iwad, sound)) << sound;
            }
        }
    }
}

} // namespace
