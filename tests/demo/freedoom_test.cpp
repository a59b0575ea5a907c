// The demo file made from Debian's freedoom package, as klaxmoor extracts and plays it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/file_content.h"
#include "support/freedoom_iwad.h"
#include "support/play_counter.h"
#include "support/run_program.h"
#include "support/sound_lumps.h"
#include "support/temp_folder.h"
#include "support/wad_reader.h"
#include "support/wav_reader.h"

namespace {

// Builds a demo WAD from a Freedoom IWAD and checks what klaxmoor makes of sounds 1 to 107. The
// fixture keeps both files in memory and leaves the demo in a temporary folder, where klaxmoor
// runs and writes its results. Its tests compare extracted files and played samples with
// Freedoom's own bytes, which needs a demo made with --keep-rate. The last test stands outside the
// fixture, makes its demo without that switch and so compares durations instead.
class FreedoomDemo : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string iwad = freedoomIwad();
        // Without the IWAD the test is skipped, unless the file is required: then the skip is
        // passed over and the assertion below fails. Either way the test body, which needs demo_,
        // does not run.
        if (!pathExists(iwad) && !freedoomRequired())
            GTEST_SKIP() << freedoomMissing(iwad);
        ASSERT_TRUE(pathExists(iwad)) << freedoomMissing(iwad);
        freedoom_ = fileContent(iwad);
        // Byte for byte, so that each lump can be compared with Freedoom's own.
        RunResult made = runProgram(demoWadBinary(), {"--keep-rate", "--iwad", iwad},
                                    {.folder = folder_.path()});
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(made.err, "");
        demo_ = folder_.read("DOOM2.WAD");
    }

    std::string freedoomLump(int sound) const
    {
        // Sound numbers start at 1, the table of names at 0.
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
        // A wrong message ends the test, while a wrong file below is noted and the remaining
        // sounds are still compared.
        ASSERT_EQ(run.out, "Extracting RAW sound to " + name + ".RAW...\n  Done writing.\n")
            << sound;
        EXPECT_EQ(folder_.read(name + ".RAW"), freedoomLump(sound)) << sound << " " << name;
    }
}

TEST_F(FreedoomDemo, EveryNumberPlaysItsLumpFromTheNinthByteAtStepTwoPointTwo)
{
    // The counter's model agrees with what is known of it: 11.2 after one step, 5942.5 as
    // the 2698th value, 451 and 4542 samples for lumps of 1000 and 10000 bytes.
    ASSERT_EQ(counterAfter(1), std::llround(11.2f * kCounterUnit));
    // Plain multiplication gives 9 + 2697 * 2.2 = 5942.4, not 5942.5, so the model has to
    // reproduce the rounding that builds up in the counter.
    ASSERT_EQ(counterAfter(2697), std::llround(5942.5 * kCounterUnit));
    // 9 + 450 * 2.2 = 999 still lies within 1000 bytes and the next value, 1001.2, does not:
    // values 0 to 450 make 451 samples.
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
        // A WAD starts with its header, so no lump begins at 0 and 0 can stand for a name not
        // found.
        ASSERT_NE(offset, 0u) << name;

        RunResult run = runKlaxmoor({"-P" + std::to_string(sound)},
                                    {.folder = folder_.path(),
                                     .env = {{"KLAXMOOR_DSP", "wav:out.wav"}}});
        ASSERT_EQ(run.out, "") << sound;
        const WavContents wav = readWav(readFileBytes(folder_.file("out.wav")));
        ASSERT_EQ(wav.problem, "") << sound;

        const auto frames = framesFor(static_cast<std::uint32_t>(lump.size()));
        ASSERT_EQ(static_cast<std::int64_t>(wav.frames.size()), frames) << sound << " " << name;
        if (frames == 0)
            continue;
        // An error in the step grows with the frame number, so frames near the end count as much
        // as the first ones. The set drops duplicates, which short sounds produce.
        const std::set<std::int64_t> chosen = {0,          1,          2,
                                               3,          frames / 7, frames / 3,
                                               frames / 2, frames - 2, frames - 1};
        for (std::int64_t k : chosen) {
            if (k < 0)
                continue;
            // The position depends on the lump's offset in the demo file as well as on the frame,
            // hence the directory search above.
            const std::size_t byte = lumpByteOfFrame(offset, k);
            ASSERT_LT(byte, lump.size()) << sound << " frame " << k;
            EXPECT_EQ(wav.frames[static_cast<std::size_t>(k)], static_cast<std::uint8_t>(lump[byte]))
                << sound << " " << name << " frame " << k << " lump byte " << byte;
        }
    }
}

// Resampled to 11025 Hz, every sound plays as long as Freedoom's lump lasts at its own rate.
TEST(FreedoomDemoResampled, EverySoundLastsAsLongAsFreedoomsLump)
{
    const std::string iwad = freedoomIwad();
    if (!pathExists(iwad) && !freedoomRequired())
        GTEST_SKIP() << freedoomMissing(iwad);
    ASSERT_TRUE(pathExists(iwad)) << freedoomMissing(iwad);
    const std::string freedoom = fileContent(iwad);
    TempFolder folder;
    RunResult made = runProgram(demoWadBinary(), {"--iwad", iwad}, {.folder = folder.path()});
    ASSERT_EQ(made.status, 0) << made.err;
    for (int sound = 1; sound <= 107; ++sound) {
        const std::string name = kSoundLumpNames[static_cast<std::size_t>(sound - 1)];
        SCOPED_TRACE(std::to_string(sound) + " " + name);
        const std::string lump = lumpNamed(freedoom, name);
        RunResult run = runKlaxmoor({"-P" + std::to_string(sound)},
                                    {.folder = folder.path(),
                                     .env = {{"KLAXMOOR_DSP", "wav:out.wav"}}});
        ASSERT_EQ(run.status, 0) << run.err;
        const WavContents wav = readWav(readFileBytes(folder.file("out.wav")));
        ASSERT_EQ(wav.problem, "");
        const double played_seconds = static_cast<double>(wav.frames.size()) / wav.rate_hz;
        // Freedoom's few lumps of four zero bytes are no sound, and play none.
        if (lump.size() < 8 || lump[0] != 3) {
            EXPECT_EQ(played_seconds, 0.0);
            continue;
        }
        // Reads a little-endian number from its highest byte down: 0x11 0x2B gives 0x2B11, which
        // is 11025.
        const auto field = [&](std::size_t at, std::size_t bytes) {
            std::uint32_t value = 0;
            for (std::size_t i = bytes; i > 0; --i)
                value = (value << 8) | static_cast<unsigned char>(lump[at + i - 1]);
            return value;
        };
        // The sample count is the four bytes at 4, the rate the two bytes at 2.
        const double lump_seconds = static_cast<double>(field(4, 4)) / field(2, 2);
        // The margin is relative: a lump of 11025 samples at 22050 Hz lasts 0.5 s and may play for
        // 0.495 to 0.505 s.
        EXPECT_NEAR(played_seconds, lump_seconds, lump_seconds * 0.01);
    }
}

} // namespace
