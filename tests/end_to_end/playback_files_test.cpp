// -P and -R as a process: the port log and WAV files on the disk, what a run that plays
// nothing leaves, the status of an unusable setting and of a trap mid-sound.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/card_ports.h"
#include "support/messages.h"
#include "support/numbered_bytes.h"
#include "support/run_program.h"
#include "support/sound_wad.h"
#include "support/temp_folder.h"
#include "support/wav_reader.h"

namespace {

// The positions the step 2.2 reads up to 40, as the single-precision counter rounds.
const std::vector<long> kStep22To40 = {9, 11, 13, 16, 18, 20, 22, 24, 27, 29, 31, 33, 35, 38, 40};

// The expected log is rebuilt as text and compared whole, so an extra, missing or reordered port
// write fails the test.
TEST(LumpPlayback, PortLogHoldsTheResetThenCommandAndSamplePairs)
{
    TempFolder folder;
    folder.write("DOOM2.WAD", pistolWad(numberedBytes(40)));
    RunResult run = runKlaxmoor({"-P1"}, {.folder = folder.path(),
                                          .env = {{"KLAXMOOR_DSP", "log:ports.txt"}}});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    std::string expected = kResetLog;
    // Each pass writes two lines, the command byte and then the sample. The sample expected equals
    // its position in the lump: position 9 gives 0x09 and position 40 gives 0x28, which is why the
    // positions themselves are printed here.
    for (long byte : kStep22To40) {
        char line[32];
        std::snprintf(line, sizeof line, "out 0x22c 0x10\nout 0x22c 0x%02lx\n", byte);
        expected += line;
    }
    EXPECT_EQ(folder.read("ports.txt"), expected);
}

TEST(LumpPlayback, WavFileHoldsTheCardsFramesInItsFormat)
{
    TempFolder folder;
    folder.write("DOOM2.WAD", pistolWad(numberedBytes(1000)));
    RunResult run = runKlaxmoor({"-p1"}, {.folder = folder.path(),
                                          .env = {{"KLAXMOOR_DSP", "wav:out.wav"}}});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    WavContents wav = readWav(readFileBytes(folder.file("out.wav")));
    EXPECT_EQ(wav.problem, "");
    EXPECT_EQ(wav.rate_hz, 5011u);
    EXPECT_EQ(wav.channels, 1u);
    EXPECT_EQ(wav.bits_per_sample, 8u);
    // Playback starts at position 9 and 450 steps of 2.2 add 990, so the last pass reads position
    // 999: 451 frames in all. This one is an assertion because the range and back() below need the
    // frames to exist.
    ASSERT_EQ(wav.frames.size(), 451u);
    // Only the opening positions are listed by hand; the last frame, checked separately, shows
    // that the step has not drifted by the end.
    const std::vector<std::uint8_t> first(wav.frames.begin(),
                                          wav.frames.begin()
                                              + static_cast<long>(kStep22To40.size()));
    EXPECT_EQ(first, numberedAt(kStep22To40));
    EXPECT_EQ(wav.frames.back(), numberedByte(999));
}

TEST(LumpPlayback, TrapMidSoundEndsWithStatusZeroAndAWholeRecording)
{
    TempFolder folder;
    const WadBuilder wad = soundWadPastTheEnd();
    folder.write("DOOM2.WAD", wad.bytes());
    RunResult rendered = runKlaxmoor({"-P1"}, {.folder = folder.path(),
                                               .env = {{"KLAXMOOR_DSP", "wav:out.wav"}}});
    EXPECT_EQ(rendered.out, kTrapMessage);
    EXPECT_EQ(rendered.status, 0);
    // The run ended in the trap, yet the recording must still parse as a complete WAV file.
    WavContents wav = readWav(readFileBytes(folder.file("out.wav")));
    EXPECT_EQ(wav.problem, "");
    // Every pass whose position lies inside the file played, 134 of them, and not the one
    // beyond (their bytes are checked in process, in tests/sound/playback_test.cpp).
    EXPECT_EQ(wav.frames.size(), 134u);
}

TEST(LumpPlayback, OutputFileIsNotMadeWhenNothingPlays)
{
    // The folder stays empty, without a DOOM2.WAD, as the listing does not need one. Both settings
    // are usable, so a missing out.wav comes from nothing having played and not from a refusal.
    TempFolder folder;
    RunResult run = runKlaxmoor({"-L"}, {.folder = folder.path(),
                                         .env = {{"KLAXMOOR_DSP", "wav:out.wav"},
                                                 {"KLAXMOOR_DSP_RATE", "11025"}}});
    EXPECT_EQ(run.out, goldenFile("listing.txt"));
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(folder.exists("out.wav"));
}

TEST(SoundSettings, UnusableValueEndsWithStatusTwoBeforeAnythingElse)
{
    struct Case {
        const char* dsp;
        const char* rate;
        const char* variable;
    };
    // The prefix is matched by letter case, so "WAV:" is refused. In the two rate cases the output
    // setting is good and the message must name the rate variable instead.
    const Case cases[] = {
        {"speaker", nullptr, "KLAXMOOR_DSP"},
        {"WAV:out.wav", nullptr, "KLAXMOOR_DSP"},
        {"wav:out.wav", "999", "KLAXMOOR_DSP_RATE"},
        {"wav:out.wav", "5011.5", "KLAXMOOR_DSP_RATE"},
        {"wav:no/such/folder.wav", nullptr, "KLAXMOOR_DSP"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        folder.write("DOOM2.WAD", pistolWad(numberedBytes(100)));
        RunOptions options{.folder = folder.path(), .env = {{"KLAXMOOR_DSP", c.dsp}}};
        // A null rate leaves the variable out of the settings passed to the run.
        if (c.rate != nullptr)
            options.env["KLAXMOOR_DSP_RATE"] = c.rate;
        // Extraction plays nothing, so a refusal here shows that the settings are checked whatever
        // the switch.
        RunResult run = runKlaxmoor({"-E1"}, options);
        EXPECT_EQ(run.status, 2) << c.dsp;
        EXPECT_EQ(run.out, "") << c.dsp;
        EXPECT_TRUE(run.err.starts_with(std::string("klaxmoor: ") + c.variable)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // With "wav:out.wav" and a bad rate, the rate has to be refused before the output file is
        // created.
        EXPECT_FALSE(folder.exists("out.wav")) << c.dsp;
        EXPECT_FALSE(folder.exists("DSPISTOL.RAW")) << c.dsp;
    }
}

} // namespace
