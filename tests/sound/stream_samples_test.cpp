// The positions the sample loop reads, checked against tables worked out by hand from the
// single-precision sums, and against the values the play loop is known to reach.

#include "sound/stream_samples.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/card/sound_output.h"
#include "services/error_trap.h"
#include "services/files.h"
#include "services/program_values.h"
#include "support/card_ports.h"
#include "support/numbered_bytes.h"
#include "support/recording_port.h"
#include "support/temp_folder.h"

namespace {

// The loop as each playback action runs it: the step set first, then the loop.
void play(float origin, float last, float step)
{
    PlayStep = step;
    streamSamples(origin, last);
}

class StreamSamples : public testing::Test {
protected:
    void SetUp() override { setDspPort(&port_); }
    void TearDown() override
    {
        setDspPort(nullptr);
        closeAll();
    }

    void openFile(std::size_t size)
    {
        folder_.write("samples.raw", numberedBytes(size));
        ASSERT_TRUE(openForReading(folder_.file("samples.raw"), InputFile));
    }

    // The sample bytes sent, each checked to follow its 0x10 command.
    std::vector<std::uint8_t> samples() const
    {
        std::vector<std::uint8_t> sent;
        const auto& accesses = port_.accesses;
        for (std::size_t i = 0; i < accesses.size(); i += 2) {
            EXPECT_EQ(accesses[i], outAccess(kWritePort, kDspDirectOutput8)) << "access " << i;
            if (i + 1 < accesses.size())
                sent.push_back(accesses[i + 1].value);
        }
        return sent;
    }

    TempFolder folder_;
    RecordingPort port_;
};

TEST_F(StreamSamples, PositionsForEachStep)
{
    struct Case {
        const char* name;
        float origin;
        float last;
        float step;
        std::size_t file_bytes;
        std::vector<long> positions; // every position read, in order
    };
    const Case cases[] = {
        {"step 2.2", 0, 32, 2.2f, 40, {9, 11, 13, 16, 18, 20, 22, 24, 27, 29, 31}},
        {"step 2.2 from an origin", 100, 20, 2.2f, 200, {109, 111, 113, 116, 118, 120}},
        {"step 1", 0, 20, 1, 20, {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
        {"step 0.5", 0, 14, 0.5f, 14, {9, 10, 10, 10, 11, 12, 12, 12, 13, 14, 14}},
        {"negative step, last 9", 0, 9, -1, 9, {9}},
        {"negative step, last 20", 0, 20, -1, 20, {}},
        {"step that stalls at 9", 0, 100, 1.0f / (1 << 21), 100, {9}},
        {"lump of 8 bytes", 0, 8, 2.2f, 8, {}},
        {"lump of 11 bytes", 0, 11, 2.2f, 11, {9}},
        {"lump of 12 bytes", 0, 12, 2.2f, 12, {9, 11}},
    };
    for (const Case& c : cases) {
        port_.accesses.clear();
        openFile(c.file_bytes);
        play(c.origin, c.last, c.step);
        EXPECT_EQ(samples(), numberedAt(c.positions)) << c.name;
        closeAll();
    }
}

TEST_F(StreamSamples, LongLumpsCountEndAndChosenSamples)
{
    // From 4096 to 16384 each sum rounds the step 2.2f (2.2000000477) to the grid of 2^-11
    // or 2^-10, so the counter moves by exactly 2.2001953125 a sample. From sample 2698 at
    // 5942.5 that gives 5931.4990 for sample 2693 and 5953.5010 for sample 2703; sample 3721
    // crosses 8192 at 8193.2998 and sample 3722 is the tie 8195.5, which goes up to even;
    // sample 4542 is 9999.6602, the last below 10000.5.
    struct Chosen {
        std::size_t sample; // counted from 1
        long position;
    };
    struct Case {
        float last;
        std::size_t samples;
        long last_position;
        std::vector<Chosen> chosen;
    };
    const Case cases[] = {
        {1000, 451, 999, {{1, 9}, {4, 16}}},
        {10000, 4542, 10000, {{2693, 5931}, {2698, 5942}, {2703, 5954}, {3721, 8193}, {3722, 8196}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        port_.accesses.clear();
        openFile(static_cast<std::size_t>(c.last));
        play(0, c.last, 2.2f);
        const std::vector<std::uint8_t> sent = samples();
        ASSERT_EQ(sent.size(), c.samples);
        EXPECT_EQ(sent.back(), numberedByte(c.last_position));
        for (const Chosen& chosen : c.chosen)
            EXPECT_EQ(sent[chosen.sample - 1], numberedByte(chosen.position)) << "sample " << chosen.sample;
        closeAll();
    }
}

TEST_F(StreamSamples, CounterValue2698RoundsWithTheOrigin)
{
    // The 2698th counter value is 5942.5: the exact sum with an even origin rounds down
    // to an even position, with an odd origin up.
    for (float origin : {0.0f, 1.0f, 2.0f}) {
        port_.accesses.clear();
        openFile(6000);
        play(origin, 5943, 2.2f);
        std::vector<std::uint8_t> sent = samples();
        ASSERT_GE(sent.size(), 2698u);
        long lump_byte = origin == 1.0f ? 5943 : 5942;
        EXPECT_EQ(sent[2697], numberedByte(static_cast<long>(origin) + lump_byte)) << origin;
        closeAll();
    }
}

TEST_F(StreamSamples, PositionBeyondTheEndGoesToTheTrapAfterItsCommand)
{
    openFile(20);
    EXPECT_THROW(play(10, 30, 1), ErrorTrap);
    // Positions 19 and 20 play; the pass for 21 has sent its 0x10 when the read fails.
    ASSERT_EQ(port_.accesses.size(), 5u);
    EXPECT_EQ(port_.accesses.back(), outAccess(kWritePort, kDspDirectOutput8));

    closeAll();
    port_.accesses.clear();
    openFile(5);
    EXPECT_THROW(play(0, 5, -1), ErrorTrap);
    EXPECT_EQ(port_.accesses, std::vector<PortAccess>{outAccess(kWritePort, kDspDirectOutput8)});
}

TEST_F(StreamSamples, TrapAfterManySamplesComesAfterEveryOneOfThem)
{
    // Past the file's first 64 KiB window and many runs of samples, the end is met as at once.
    constexpr std::size_t kBytes = 70000;
    openFile(kBytes);
    EXPECT_THROW(play(0, kBytes + 10, 1), ErrorTrap);
    std::vector<long> played;
    for (long p = 9; p <= static_cast<long>(kBytes); ++p)
        played.push_back(p);
    ASSERT_EQ(port_.accesses.size(), 2 * played.size() + 1);
    EXPECT_EQ(port_.accesses.back(), outAccess(kWritePort, kDspDirectOutput8));
    EXPECT_EQ(samples(), numberedAt(played));
}

// Counts what reaches the card without keeping it: a stalling step plays millions of samples.
class CountingPort : public DspPort {
public:
    void outByte(std::uint16_t, std::uint8_t value) override
    {
        ++writes;
        last = value;
    }
    std::uint8_t inByte(std::uint16_t) override { return 0xFF; }
    long writes = 0;
    std::uint8_t last = 0;
};

TEST_F(StreamSamples, StallingStepEndsAfterTheSampleWhereItStalls)
{
    // 2^-12 moves the counter exactly up to 4096, where it is half a unit in the last place
    // and the tie goes back to 4096.
    CountingPort counting;
    setDspPort(&counting);
    openFile(5000);
    play(0, 5000, 1.0f / 4096);
    const long samples = (4096 - 9) * 4096 + 1;
    EXPECT_EQ(counting.writes, 2 * samples);
    EXPECT_EQ(counting.last, numberedByte(4096));
}

} // namespace
