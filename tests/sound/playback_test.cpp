// -P and -R in process: the program run on the doubles, a WAD or a raw file in memory, the
// answers scripted and the card's ports recorded, through a port that takes each access as
// it comes (as the port log does) and one that takes runs of samples (as the card does).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/card/dsp_registers.h"
#include "shell/program_driver.h"
#include "support/card_ports.h"
#include "support/memory_file_system.h"
#include "support/messages.h"
#include "support/numbered_bytes.h"
#include "support/recording_port.h"
#include "support/scripted_console.h"
#include "support/sound_wad.h"
#include "support/test_platform.h"

namespace {

constexpr bool kInRuns = true;
constexpr bool kOneByOne = false;

// The positions the step 2.2 reads up to 40, as the single-precision counter rounds.
const std::vector<long> kStep22To40 = {9, 11, 13, 16, 18, 20, 22, 24, 27, 29, 31, 33, 35, 38, 40};

// The driver's reset and its speaker on, spelt out as the card sees them.
std::vector<PortAccess> resetAccesses()
{
    std::vector<PortAccess> reset{outAccess(kResetPort, 1)};
    reset.insert(reset.end(), 10, inAccess(kResetPort));
    reset.push_back(outAccess(kResetPort, 0));
    reset.insert(reset.end(), 10, inAccess(kReadDataPort));
    reset.push_back(outAccess(kWritePort, kDspSpeakerOn));
    return reset;
}

// What one run of the program showed and sent to the card.
struct Played {
    std::string screen;
    std::vector<PortAccess> accesses;
};

// Runs the program on the doubles, the answers fed in order; every file it opened is closed.
Played play(const std::vector<std::string>& arguments, MemoryFileSystem& files, bool in_runs,
            const std::vector<std::string>& answers = {})
{
    ScriptedConsole console;
    for (const std::string& answer : answers)
        console.feedLine(answer);
    RecordingPort card(in_runs);
    {
        ScopedPlatform installed({.console = &console, .files = &files, .card = &card});
        runProgram(arguments);
    }
    EXPECT_EQ(files.openHandles(), 0);
    return {console.written(), card.accesses};
}

// The sample bytes sent after the reset, each checked to follow its 0x10; a last 0x10 with
// no sample (a pass that went to the trap) is left out.
std::vector<std::uint8_t> samplesOf(const std::vector<PortAccess>& accesses)
{
    const std::vector<PortAccess> reset = resetAccesses();
    if (accesses.empty())
        return {};
    EXPECT_TRUE(accesses.size() >= reset.size()
                && std::equal(reset.begin(), reset.end(), accesses.begin()));
    std::vector<std::uint8_t> samples;
    for (std::size_t i = reset.size(); i < accesses.size(); i += 2) {
        EXPECT_EQ(accesses[i], outAccess(kWritePort, kDspDirectOutput8)) << "access " << i;
        if (i + 1 == accesses.size())
            break;
        EXPECT_EQ(accesses[i + 1].kind, PortAccess::Kind::out);
        EXPECT_EQ(accesses[i + 1].port, kWritePort);
        samples.push_back(accesses[i + 1].value);
    }
    return samples;
}

TEST(LumpPlayback, ResetThenCommandAndSamplePairs)
{
    for (bool in_runs : {kOneByOne, kInRuns}) {
        MemoryFileSystem files;
        files.place("DOOM2.WAD", pistolWad(numberedBytes(40)));
        const Played played = play({"-P1"}, files, in_runs);
        EXPECT_EQ(played.screen, "");
        std::vector<PortAccess> expected = resetAccesses();
        for (long byte : kStep22To40) {
            expected.push_back(outAccess(kWritePort, kDspDirectOutput8));
            expected.push_back(outAccess(kWritePort, numberedByte(byte)));
        }
        EXPECT_EQ(played.accesses, expected) << (in_runs ? "in runs" : "one by one");
    }
}

TEST(LumpPlayback, SamplesOfLumpsOfEverySize)
{
    struct Case {
        std::size_t lump_bytes;
        std::size_t samples;
        std::vector<long> first; // the positions of the first samples
        long last;               // the position of the last sample
    };
    // The long lumps' counts and last positions, and the 2698th counter value 5942.5 (a tie
    // that goes to the even position), are known points of the step 2.2.
    const Case cases[] = {{0, 0, {}, 0},
                          {8, 0, {}, 0},
                          {9, 1, {9}, 9},
                          {10, 1, {9}, 9},
                          {11, 1, {9}, 9},
                          {12, 2, {9, 11}, 11},
                          {1000, 451, kStep22To40, 999},
                          {10000, 4542, kStep22To40, 10000}};
    for (bool in_runs : {kOneByOne, kInRuns}) {
        for (const Case& c : cases) {
            MemoryFileSystem files;
            files.place("DOOM2.WAD", pistolWad(numberedBytes(c.lump_bytes)));
            const Played played = play({"-p1"}, files, in_runs);
            const std::string name = std::to_string(c.lump_bytes)
                                     + (in_runs ? " in runs" : " one by one");
            EXPECT_EQ(played.screen, "") << name;
            // Even a lump too short to play resets the card and turns its speaker on.
            EXPECT_EQ(played.accesses.size(), resetAccesses().size() + 2 * c.samples) << name;
            const std::vector<std::uint8_t> samples = samplesOf(played.accesses);
            ASSERT_EQ(samples.size(), c.samples) << name;
            if (c.samples == 0)
                continue;
            const std::vector<std::uint8_t> first(samples.begin(),
                                                  samples.begin()
                                                      + static_cast<long>(c.first.size()));
            EXPECT_EQ(first, numberedAt(c.first)) << name;
            EXPECT_EQ(samples.back(), numberedByte(c.last)) << name;
            if (c.samples > 2698) {
                EXPECT_EQ(samples[2697], numberedByte(5942)) << name;
            }
        }
    }
}

TEST(LumpPlayback, LumpPastTheEndPlaysWhatExistsThenTheTrap)
{
    const WadBuilder wad = soundWadPastTheEnd();
    const std::string file = wad.bytes();
    const std::size_t start = wad.lumpStart(soundEntry());
    const std::size_t file_bytes = file.size();

    MemoryFileSystem files;
    files.place("DOOM2.WAD", file);
    const Played one_by_one = play({"-P1"}, files, kOneByOne);
    EXPECT_EQ(one_by_one.screen, kTrapMessage);
    const Played in_runs = play({"-P1"}, files, kInRuns);
    EXPECT_EQ(in_runs.screen, kTrapMessage);
    // Both ways send the same accesses, to the failing pass's command.
    EXPECT_EQ(in_runs.accesses, one_by_one.accesses);

    // Every pass whose position lies inside the file played: the 30 lump bytes and the
    // directory of 17 entries leave 302 bytes from the lump's start, and the step 2.2 reaches
    // position 302 (counter 301.6) with its 134th pass; the 135th, 303.8, lies beyond.
    ASSERT_EQ(file_bytes - start, 302u);
    constexpr std::size_t kPasses = 134;
    auto fileByte = [&](long p) {
        return static_cast<std::uint8_t>(file[start + static_cast<std::size_t>(p) - 1]);
    };
    const std::vector<std::uint8_t> heard = samplesOf(one_by_one.accesses);
    ASSERT_EQ(heard.size(), kPasses);
    for (std::size_t i = 0; i < kStep22To40.size(); ++i)
        EXPECT_EQ(heard[i], fileByte(kStep22To40[i])) << "pass " << i + 1;
    // Past the lump's own bytes the passes play what follows it in the file, to its last byte.
    EXPECT_EQ(heard.back(), fileByte(302));
    // The failing pass sent its 0x10 and no sample: one access more than whole pairs.
    EXPECT_EQ(one_by_one.accesses.size(), 23 + 2 * kPasses + 1);
    EXPECT_EQ(one_by_one.accesses.back(), outAccess(kWritePort, kDspDirectOutput8));
}

// The screen of -R with both answers: each prompt, then the answer the console echoes.
std::string promptsWith(const std::string& name, const std::string& speed)
{
    return kNamePrompt + name + "\n" + kSpeedPrompt + speed + "\n";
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
        {"speed 1 plays every byte", 30, "1", {9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                               20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}},
        {"speed 0.5 repeats even positions", 14, ".5", {9, 10, 10, 10, 11, 12, 12, 12, 13, 14, 14}},
        {"file of 8 bytes plays nothing", 8, "1", {}},
        {"negative speed, longer file", 20, "-1", {}},
        {"negative speed, 9 bytes", 9, "-1", {9}},
        {"negative speed, 5 bytes", 5, "-1", {}, true},
    };
    for (bool in_runs : {kOneByOne, kInRuns}) {
        for (const Case& c : cases) {
            MemoryFileSystem files;
            files.place("sound.raw", numberedBytes(c.file_bytes));
            const Played played = play({"-R"}, files, in_runs, {"sound.raw", c.speed});
            const std::string name = std::string(c.name) + (in_runs ? ", in runs" : ", one by one");
            EXPECT_EQ(played.screen,
                      promptsWith("sound.raw", c.speed) + (c.trapped ? kTrapMessage : ""))
                << name;
            EXPECT_EQ(samplesOf(played.accesses), numberedAt(c.positions)) << name;
            // A pass that went to the trap sent its command; none other is left unpaired.
            const std::size_t pairs = resetAccesses().size() + 2 * c.positions.size();
            EXPECT_EQ(played.accesses.size(), pairs + (c.trapped ? 1 : 0)) << name;
        }
    }
}

TEST(RawPlayback, Sample2698ComesFromPosition5942)
{
    // Its counter value is 5942.5; with origin 0 the tie goes to the even position.
    for (bool in_runs : {kOneByOne, kInRuns}) {
        MemoryFileSystem files;
        files.place("sound.raw", numberedBytes(6000));
        const Played played = play({"-R"}, files, in_runs, {"sound.raw", "2.2"});
        EXPECT_EQ(played.screen, promptsWith("sound.raw", "2.2"));
        const std::vector<std::uint8_t> samples = samplesOf(played.accesses);
        ASSERT_GE(samples.size(), 2698u);
        EXPECT_EQ(samples[2697], numberedByte(5942));
    }
}

} // namespace
