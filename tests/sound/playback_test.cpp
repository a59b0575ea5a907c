// -P and -R end to end, heard through the port log and the WAV output of the card.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/card_ports.h"
#include "support/messages.h"
#include "support/numbered_bytes.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/wad_builder.h"
#include "support/wav_reader.h"

namespace {

constexpr std::size_t kAnchorEntry = 0;

// The positions the step 2.2 reads up to 40, as the single-precision counter rounds.
const std::vector<long> kStep22To40 = {9, 11, 13, 16, 18, 20, 22, 24, 27, 29, 31, 33, 35, 38, 40};

std::string soundWad(const std::string& lump)
{
    std::size_t sound_1 = soundEntryIndex(kAnchorEntry, 1);
    return WadBuilder(sound_1 + 1).anchor(kAnchorEntry).entry(sound_1, "DSPISTOL", lump).bytes();
}

// The sample bytes of a port log, after its reset; each must follow its 0x10.
std::vector<std::uint8_t> samplesOfLog(const std::string& log)
{
    EXPECT_TRUE(log.starts_with(kResetLog)) << log.substr(0, 400);
    std::istringstream lines(log.substr(std::min(log.size(), kResetLog.size())));
    std::vector<std::uint8_t> samples;
    std::string command, sample;
    while (std::getline(lines, command)) {
        EXPECT_EQ(command, "out 0x22c 0x10");
        if (!std::getline(lines, sample))
            break;
        EXPECT_TRUE(sample.starts_with("out 0x22c 0x")) << sample;
        samples.push_back(static_cast<std::uint8_t>(std::stoul(sample.substr(12), nullptr, 16)));
    }
    return samples;
}

TEST(LumpPlayback, PortLogHoldsTheResetThenCommandAndSamplePairs)
{
    TempFolder folder;
    folder.write("DOOM2.WAD", soundWad(numberedBytes(40)));
    RunResult run = runKlaxmoor({"-P1"}, {.folder = folder.path(),
                                          .env = {{"KLAXMOOR_DSP", "log:ports.txt"}}});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    std::string expected = kResetLog;
    for (long byte : kStep22To40) {
        char line[32];
        std::snprintf(line, sizeof line, "out 0x22c 0x10\nout 0x22c 0x%02lx\n", byte);
        expected += line;
    }
    EXPECT_EQ(folder.read("ports.txt"), expected);
}

TEST(LumpPlayback, FramesOfLumpsOfEverySize)
{
    struct Case {
        std::size_t lump_bytes;
        std::size_t frames;
        std::vector<long> first; // the positions of the first frames
        long last;               // the position of the last frame
    };
    // The long lumps' counts and last positions, and the 2698th counter value 5942.5 (a tie
    // that goes to the even position), are known points of the step 2.2.
    const Case cases[] = {{0, 0, {}, 0},          {8, 0, {}, 0},          {9, 1, {9}, 9},
                          {10, 1, {9}, 9},        {11, 1, {9}, 9},        {12, 2, {9, 11}, 11},
                          {1000, 451, kStep22To40, 999}, {10000, 4542, kStep22To40, 10000}};
    for (const Case& c : cases) {
        TempFolder folder;
        folder.write("DOOM2.WAD", soundWad(numberedBytes(c.lump_bytes)));
        RunResult run = runKlaxmoor({"-p1"}, {.folder = folder.path(),
                                              .env = {{"KLAXMOOR_DSP", "wav:out.wav"}}});
        EXPECT_EQ(run.out, "") << c.lump_bytes;
        WavContents wav = readWav(readFileBytes(folder.file("out.wav")));
        EXPECT_EQ(wav.problem, "") << c.lump_bytes;
        EXPECT_EQ(wav.rate_hz, 5011u);
        EXPECT_EQ(wav.channels, 1u);
        EXPECT_EQ(wav.bits_per_sample, 8u);
        ASSERT_EQ(wav.frames.size(), c.frames) << c.lump_bytes;
        if (c.frames == 0)
            continue;
        const std::vector<std::uint8_t> first(wav.frames.begin(),
                                              wav.frames.begin() + static_cast<long>(c.first.size()));
        EXPECT_EQ(first, numberedAt(c.first)) << c.lump_bytes;
        EXPECT_EQ(wav.frames.back(), numberedByte(c.last)) << c.lump_bytes;
        if (c.frames > 2698) {
            EXPECT_EQ(wav.frames[2697], numberedByte(5942)) << c.lump_bytes;
        }
    }
}

TEST(LumpPlayback, LumpPastTheEndPlaysWhatExistsThenTheTrap)
{
    TempFolder folder;
    std::size_t sound_1 = soundEntryIndex(kAnchorEntry, 1);
    WadBuilder wad(sound_1 + 1);
    wad.anchor(kAnchorEntry).entry(sound_1, "DSPISTOL", numberedBytes(30));
    // The entry claims more than the file holds after the lump's start.
    std::size_t start = wad.lumpStart(sound_1);
    std::size_t file_bytes = wad.bytes().size();
    wad.rawFields(sound_1, static_cast<std::uint32_t>(start),
                  static_cast<std::uint32_t>(file_bytes - start + 50));
    folder.write("DOOM2.WAD", wad.bytes());

    RunResult logged = runKlaxmoor({"-P1"}, {.folder = folder.path(),
                                             .env = {{"KLAXMOOR_DSP", "log:ports.txt"}}});
    EXPECT_EQ(logged.out, kTrapMessage);
    EXPECT_EQ(logged.status, 0);
    std::string log = folder.read("ports.txt");

    RunResult rendered = runKlaxmoor({"-P1"}, {.folder = folder.path(),
                                               .env = {{"KLAXMOOR_DSP", "wav:out.wav"}}});
    EXPECT_EQ(rendered.out, kTrapMessage);
    WavContents wav = readWav(readFileBytes(folder.file("out.wav")));
    EXPECT_EQ(wav.problem, "");
    // Every pass whose position lies inside the file played: the 30 lump bytes and the
    // directory of 17 entries leave 302 bytes from the lump's start, and the step 2.2 reaches
    // position 302 (counter 301.6) with its 134th pass; the 135th, 303.8, lies beyond.
    ASSERT_EQ(file_bytes - start, 302u);
    constexpr std::size_t kPasses = 134;
    const std::string file = wad.bytes();
    auto fileByte = [&](long p) {
        return static_cast<std::uint8_t>(file[start + static_cast<std::size_t>(p) - 1]);
    };
    const std::vector<std::uint8_t> heard = samplesOfLog(log);
    EXPECT_EQ(wav.frames, heard);
    ASSERT_EQ(heard.size(), kPasses);
    for (std::size_t i = 0; i < kStep22To40.size(); ++i)
        EXPECT_EQ(heard[i], fileByte(kStep22To40[i])) << "pass " << i + 1;
    // Past the lump's own bytes the passes play what follows it in the file, to its last byte.
    EXPECT_EQ(heard.back(), fileByte(302));
    // The failing pass sent its 0x10 and no sample: one line more than whole pairs.
    std::size_t lines = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    EXPECT_EQ(lines, 23 + 2 * kPasses + 1);
    EXPECT_TRUE(log.ends_with("\nout 0x22c 0x10\n"));
}

TEST(LumpPlayback, OutputFileIsNotMadeWhenNothingPlays)
{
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
    const Case cases[] = {
        {"speaker", nullptr, "KLAXMOOR_DSP"},
        {"WAV:out.wav", nullptr, "KLAXMOOR_DSP"},
        {"wav:out.wav", "999", "KLAXMOOR_DSP_RATE"},
        {"wav:out.wav", "5011.5", "KLAXMOOR_DSP_RATE"},
        {"wav:no/such/folder.wav", nullptr, "KLAXMOOR_DSP"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        folder.write("DOOM2.WAD", soundWad(numberedBytes(100)));
        RunOptions options{.folder = folder.path(), .env = {{"KLAXMOOR_DSP", c.dsp}}};
        if (c.rate != nullptr)
            options.env["KLAXMOOR_DSP_RATE"] = c.rate;
        RunResult run = runKlaxmoor({"-E1"}, options);
        EXPECT_EQ(run.status, 2) << c.dsp;
        EXPECT_EQ(run.out, "") << c.dsp;
        EXPECT_TRUE(run.err.starts_with(std::string("klaxmoor: ") + c.variable)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(folder.exists("out.wav")) << c.dsp;
        EXPECT_FALSE(folder.exists("DSPISTOL.RAW")) << c.dsp;
    }
}

TEST(RawPlayback, SpeedsAndFileLengths)
{
    struct Case {
        const char* name;
        std::size_t file_bytes;
        std::string speed;
        std::vector<long> positions; // every position played, in order
        bool trapped = false;
    };
    const Case cases[] = {
        {"empty speed is 2.2", 40, "", kStep22To40},
        {"speed 0 is 2.2", 40, "0", kStep22To40},
        {"speed 1 plays every byte", 30, "1",
         {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}},
        {"speed 0.5 repeats even positions", 14, ".5", {9, 10, 10, 10, 11, 12, 12, 12, 13, 14, 14}},
        {"file of 8 bytes plays nothing", 8, "1", {}},
        {"negative speed, longer file", 20, "-1", {}},
        {"negative speed, 9 bytes", 9, "-1", {9}},
        {"negative speed, 5 bytes", 5, "-1", {}, true},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        folder.write("sound.raw", numberedBytes(c.file_bytes));
        RunResult run = runKlaxmoor({"-R"}, {.folder = folder.path(),
                                             .input = "sound.raw\n" + c.speed + "\n",
                                             .env = {{"KLAXMOOR_DSP", "log:ports.txt"}}});
        EXPECT_EQ(run.out, kPrompts + (c.trapped ? kTrapMessage : "")) << c.name;
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(samplesOfLog(folder.read("ports.txt")), numberedAt(c.positions)) << c.name;
    }
}

TEST(RawPlayback, Sample2698ComesFromPosition5942)
{
    // Its counter value is 5942.5; with origin 0 the tie goes to the even position.
    TempFolder folder;
    folder.write("sound.raw", numberedBytes(6000));
    RunResult run = runKlaxmoor({"-R"}, {.folder = folder.path(),
                                         .input = "sound.raw\n2.2\n",
                                         .env = {{"KLAXMOOR_DSP", "log:ports.txt"}}});
    EXPECT_EQ(run.out, kPrompts);
    std::vector<std::uint8_t> samples = samplesOfLog(folder.read("ports.txt"));
    ASSERT_GE(samples.size(), 2698u);
    EXPECT_EQ(samples[2697], numberedByte(5942));
}

} // namespace
