// The demo file made from Debian's freedoom package, as klaxmoor extracts and plays it.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/file_content.h"
#include "support/run_program.h"
#include "support/sound_lumps.h"
#include "support/temp_folder.h"
#include "support/wad_reader.h"
#include "support/wav_reader.h"

namespace {

constexpr const char* kFreedoom = "/usr/share/games/doom/freedoom2.wad";

// The play counter of -P in units of 2^-23, exact for every single-precision value from 1
// on. Inside one binade [2^e, 2^(e+1)) all values are multiples of one ulp, so every sum
// rounds the same way and each step adds 2.2f rounded to that ulp; the step that crosses
// into the next binade rounds to its ulp, twice as large.
constexpr int kUnitBits = 23;
constexpr std::int64_t kUnit = std::int64_t{1} << kUnitBits;
constexpr int kSignificandBits = 24;

std::int64_t roundToMultiple(std::int64_t value, std::int64_t multiple)
{
    std::int64_t quotient = value / multiple;
    const std::int64_t twice_rest = 2 * (value % multiple);
    if (twice_rest > multiple || (twice_rest == multiple && quotient % 2 != 0))
        ++quotient;
    return quotient * multiple;
}

std::int64_t counterAfter(std::int64_t steps)
{
    const auto step_exact = static_cast<std::int64_t>(std::ldexp(static_cast<double>(2.2f), kUnitBits));
    std::int64_t counter = 9 * kUnit;
    while (steps > 0) {
        const int binade = static_cast<int>(std::bit_width(static_cast<std::uint64_t>(counter))) - 1;
        const std::int64_t ulp = std::int64_t{1} << (binade - (kSignificandBits - 1));
        const std::int64_t top = std::int64_t{1} << (binade + 1);
        const std::int64_t step = roundToMultiple(step_exact, ulp);
        const std::int64_t inside = (top - 1 - counter) / step;
        if (steps <= inside)
            return counter + steps * step;
        counter = roundToMultiple(counter + inside * step + step_exact, 2 * ulp);
        steps -= inside + 1;
    }
    return counter;
}

// How many samples a lump of size bytes plays: the counter runs while it is at most size.
std::int64_t framesFor(std::uint32_t size)
{
    std::int64_t low = 0;
    std::int64_t high = size;
    while (low < high) {
        const std::int64_t mid = (low + high) / 2;
        if (counterAfter(mid) > std::int64_t{size} * kUnit)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

// The lump byte (from 0) that sample k plays: the position is the exact sum of the lump's
// offset and the counter, rounded half to even.
std::size_t lumpByteOfFrame(std::uint32_t lump_offset, std::int64_t k)
{
    const std::int64_t position = roundToMultiple(std::int64_t{lump_offset} * kUnit + counterAfter(k), kUnit) / kUnit;
    return static_cast<std::size_t>(position - lump_offset - 1);
}

class FreedoomDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pathExists(kFreedoom))
            << kFreedoom << " is missing: install Debian's freedoom package (tools/setup --tests)";
        freedoom_ = fileContent(kFreedoom);
        RunResult made = runProgram(demoWadBinary(), {}, {.folder = folder_.path()});
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(made.err, "");
        demo_ = folder_.read("DOOM2.WAD");
    }

    std::string freedoomLump(int sound) const
    {
        return lumpNamed(freedoom_, kSoundLumpNames[static_cast<std::size_t>(sound - 1)]);
    }

    TempFolder folder_;
    std::string freedoom_;
    std::string demo_;
};

TEST_F(FreedoomDemo, EverySoundExtractsAsFreedoomHoldsIt)
{
    for (int sound = 1; sound <= 107; ++sound) {
        const std::string name = kSoundLumpNames[static_cast<std::size_t>(sound - 1)];
        RunResult run = runKlaxmoor({"-E" + std::to_string(sound)}, {.folder = folder_.path()});
        ASSERT_EQ(run.out, "Extracting RAW sound to " + name + ".RAW...\n  Done writing.\n") << sound;
        EXPECT_EQ(folder_.read(name + ".RAW"), freedoomLump(sound)) << sound << " " << name;
    }
}

TEST_F(FreedoomDemo, EveryNumberPlaysItsLumpFromTheNinthByteAtStepTwoPointTwo)
{
    // The counter's model agrees with what is known of it: 11.2 after one step, 5942.5 as
    // the 2698th value, 451 and 4542 samples for lumps of 1000 and 10000 bytes.
    ASSERT_EQ(counterAfter(1), std::llround(11.2f * kUnit));
    ASSERT_EQ(counterAfter(2697), std::llround(5942.5 * kUnit));
    ASSERT_EQ(framesFor(1000), 451);
    ASSERT_EQ(framesFor(10000), 4542);

    const std::vector<WadEntry> entries = readWadDirectory(demo_);
    for (int sound = 1; sound <= 107; ++sound) {
        const std::string name = kSoundLumpNames[static_cast<std::size_t>(sound - 1)];
        const std::string lump = freedoomLump(sound);
        // Where the demo file holds this lump, found by its name.
        std::uint32_t offset = 0;
        for (const WadEntry& entry : entries)
            if (entry.name == name)
                offset = entry.offset;
        ASSERT_NE(offset, 0u) << name;

        RunResult run = runKlaxmoor({"-P" + std::to_string(sound)},
                                    {.folder = folder_.path(), .env = {{"KLAXMOOR_DSP", "wav:out.wav"}}});
        ASSERT_EQ(run.out, "") << sound;
        const WavContents wav = readWav(readFileBytes(folder_.file("out.wav")));
        ASSERT_EQ(wav.problem, "") << sound;

        const auto frames = framesFor(static_cast<std::uint32_t>(lump.size()));
        ASSERT_EQ(static_cast<std::int64_t>(wav.frames.size()), frames) << sound << " " << name;
        if (frames == 0)
            continue;
        const std::set<std::int64_t> chosen = {0, 1, 2, 3, frames / 7, frames / 3, frames / 2,
                                               frames - 2, frames - 1};
        for (std::int64_t k : chosen) {
            if (k < 0)
                continue;
            const std::size_t byte = lumpByteOfFrame(offset, k);
            ASSERT_LT(byte, lump.size()) << sound << " frame " << k;
            EXPECT_EQ(wav.frames[static_cast<std::size_t>(k)], static_cast<std::uint8_t>(lump[byte]))
                << sound << " " << name << " frame " << k << " lump byte " << byte;
        }
    }
}

} // namespace
