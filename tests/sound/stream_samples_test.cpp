// The positions the sample loop reads, checked against tables worked out by hand from the
// single-precision sums, and against the values the play loop is known to reach; and the loop
// in runs, checked against the loop one by one over millions of samples: in process, the
// file in memory and the card's ports recorded.

#include "sound/stream_samples.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "services/error_trap.h"
#include "services/files.h"
#include "services/program_values.h"
#include "support/card_ports.h"
#include "support/memory_file_system.h"
#include "support/numbered_bytes.h"
#include "support/recording_port.h"
#include "support/test_platform.h"

namespace {

// The loop as each playback action runs it: the step set first, then the loop.
void play(float origin, float last, float step)
{
    PlayStep = step;
    streamSamples(origin, last);
}

// Each case runs twice: through a port that wants every access as it is made, and through
// one that takes runs of samples whole, as the card does.
class StreamSamples : public testing::TestWithParam<bool> {
protected:
    void TearDown() override { closeAll(); }

    void openFile(std::size_t size)
    {
        files_.place("samples.raw", numberedBytes(size));
        ASSERT_TRUE(openForReading("samples.raw", InputFile));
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

    MemoryFileSystem files_;
    RecordingPort port_{GetParam()};
    ScopedPlatform installed_{{.files = &files_, .card = &port_}};
};

TEST_P(StreamSamples, PositionsForEachStep)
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

TEST_P(StreamSamples, LongLumpsCountEndAndChosenSamples)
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
            EXPECT_EQ(sent[chosen.sample - 1], numberedByte(chosen.position))
                << "sample " << chosen.sample;
        closeAll();
    }
}

// -R at speed 0.125 over more than one 64 KiB read window: eight samples a byte, gathered
// by shuffles that must stop where the window ends (a shuffle past it reads beyond what was
// read, which the sanitizers catch). Sample k's counter is 9 + k/8, which a real holds exactly
// below 2^21, rounded half to even: worked out here in eighths, apart from the loop.
TEST_P(StreamSamples, SpeedOneEighthOverMoreThanAWindowPlaysThePositionsOfItsModel)
{
    constexpr std::size_t kFileBytes = 64 * 1024 + 4464;
    constexpr std::int64_t kFirstEighths = 9 * 8;
    std::vector<std::uint8_t> expected;
    for (std::int64_t eighths = kFirstEighths; eighths <= static_cast<std::int64_t>(kFileBytes) * 8;
         ++eighths) {
        const long whole = static_cast<long>(eighths / 8);
        const std::int64_t rest = eighths % 8;
        const long position = rest < 4 ? whole : rest > 4 ? whole + 1 : whole + (whole & 1);
        expected.push_back(numberedByte(position));
    }
    openFile(kFileBytes);
    play(0, static_cast<float>(kFileBytes), 0.125f);
    const std::vector<std::uint8_t> sent = samples();
    ASSERT_EQ(sent.size(), expected.size());
    const auto differ = std::mismatch(sent.begin(), sent.end(), expected.begin());
    EXPECT_TRUE(differ.first == sent.end())
        << "sample " << (differ.first - sent.begin()) << " differs";
    if (GetParam()) {
        EXPECT_GT(port_.runs, 0);
    }
}

TEST_P(StreamSamples, CounterValue2698RoundsWithTheOrigin)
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

TEST_P(StreamSamples, PositionBeyondTheEndGoesToTheTrapAfterItsCommand)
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

TEST_P(StreamSamples, TrapAfterManySamplesComesAfterEveryOneOfThem)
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
    explicit CountingPort(bool takes_runs) : takesRuns_(takes_runs) {}
    void outByte(std::uint16_t, std::uint8_t value) override
    {
        ++writes;
        last = value;
    }
    void outCommandRun(std::uint16_t, std::uint8_t, const std::uint8_t* values,
                       std::size_t count) override
    {
        writes += 2 * static_cast<long>(count);
        if (count > 0)
            last = values[count - 1];
    }
    bool takesCommandRuns() const override { return takesRuns_; }
    std::uint8_t inByte(std::uint16_t) override { return 0xFF; }
    long writes = 0;
    std::uint8_t last = 0;

private:
    bool takesRuns_;
};

TEST_P(StreamSamples, StallingStepEndsAfterTheSampleWhereItStalls)
{
    // 2^-12 moves the counter exactly up to 4096, where it is half a unit in the last place
    // and the tie goes back to 4096.
    CountingPort counting(GetParam());
    ScopedPlatform installed({.files = &files_, .card = &counting});
    openFile(5000);
    play(0, 5000, 1.0f / 4096);
    const long samples = (4096 - 9) * 4096 + 1;
    EXPECT_EQ(counting.writes, 2 * samples);
    EXPECT_EQ(counting.last, numberedByte(4096));
}

TEST_P(StreamSamples, OnlyAPortThatTakesRunsIsGivenThem)
{
    openFile(1000);
    play(0, 1000, 1);
    EXPECT_EQ(port_.runs > 0, GetParam());
    EXPECT_EQ(samples().size(), 992u);
}

INSTANTIATE_TEST_SUITE_P(Ports, StreamSamples, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& port) {
                             return port.param ? "InRuns" : "OneByOne";
                         });

// What a port was given, kept small enough for millions of samples: how many accesses, a
// hash of all of them in order (FNV-1a), and the last few.
class AccessDigest : public DspPort {
public:
    static constexpr std::size_t kKept = 4;
    // The 64-bit FNV-1a offset basis and prime.
    static constexpr std::uint64_t kFnvOffsetBasis = 14695981039346656037u;
    static constexpr std::uint64_t kFnvPrime = 1099511628211u;

    explicit AccessDigest(bool takes_runs) : takesRuns_(takes_runs) {}
    void outByte(std::uint16_t port, std::uint8_t value) override { add(outAccess(port, value)); }
    std::uint8_t inByte(std::uint16_t port) override
    {
        add(inAccess(port));
        return kNothingThere;
    }
    void outCommandRun(std::uint16_t port, std::uint8_t command, const std::uint8_t* values,
                       std::size_t count) override
    {
        ++runs;
        for (std::size_t i = 0; i < count; ++i) {
            add(outAccess(port, command));
            add(outAccess(port, values[i]));
        }
    }
    bool takesCommandRuns() const override { return takesRuns_; }

    std::vector<PortAccess> last() const
    {
        std::vector<PortAccess> kept;
        for (std::int64_t i =
                 std::max<std::int64_t>(0, accesses - static_cast<std::int64_t>(kKept));
             i < accesses; ++i)
            kept.push_back(kept_[static_cast<std::size_t>(i) % kKept]);
        return kept;
    }

    std::int64_t accesses = 0;
    std::uint64_t hash = kFnvOffsetBasis;
    int runs = 0;

private:
    void mix(std::uint8_t byte) { hash = (hash ^ byte) * kFnvPrime; }
    void add(const PortAccess& access)
    {
        mix(access.kind == PortAccess::Kind::out ? 'o' : 'i');
        mix(static_cast<std::uint8_t>(access.port));
        mix(static_cast<std::uint8_t>(access.port >> 8));
        mix(access.value);
        kept_[static_cast<std::size_t>(accesses) % kKept] = access;
        ++accesses;
    }

    bool takesRuns_;
    std::array<PortAccess, kKept> kept_{};
};

// How one playback went: what the port was given and how the loop ended.
struct Outcome {
    std::int64_t accesses = 0;
    std::uint64_t hash = 0;
    std::vector<PortAccess> last;
    std::string failure; // "" when the loop ended by itself
    int runs = 0;
};

std::ostream& operator<<(std::ostream& stream, const Outcome& outcome)
{
    stream << outcome.accesses << " accesses, hash " << outcome.hash << ", ending";
    for (const PortAccess& access : outcome.last)
        stream << " [" << access << "]";
    return stream << (outcome.failure.empty() ? "" : ", then ") << outcome.failure;
}

// Plays the file from a fresh open, so that both ways start from the same window.
// The file is the machine's where files is nullptr.
Outcome playFile(FileSystem* files, const std::string& path, bool in_runs, float origin, float last,
                 float step)
{
    AccessDigest digest(in_runs);
    Outcome outcome;
    {
        ScopedPlatform installed({.files = files, .card = &digest});
        EXPECT_TRUE(openForReading(path, InputFile));
        PlayStep = step;
        try {
            streamSamples(origin, last);
        } catch (const FileRefusal& refusal) {
            outcome.failure = std::string("file refusal: ") + refusal.what();
        } catch (const ErrorTrap& trap) {
            outcome.failure = std::string("error trap: ") + trap.what();
        }
        closeAll();
    }
    outcome.accesses = digest.accesses;
    outcome.hash = digest.hash;
    outcome.last = digest.last();
    outcome.runs = digest.runs;
    return outcome;
}

struct BothWays {
    Outcome oneByOne;
    Outcome inRuns;
};

// A port that takes runs against one that does not: the same accesses in the same order,
// ended the same way.
BothWays expectRunsAsOneByOne(FileSystem* files, const std::string& path, float origin, float last,
                              float step)
{
    BothWays played{playFile(files, path, false, origin, last, step),
                    playFile(files, path, true, origin, last, step)};
    const Outcome& one_by_one = played.oneByOne;
    const Outcome& in_runs = played.inRuns;
    EXPECT_EQ(in_runs.accesses, one_by_one.accesses);
    EXPECT_EQ(in_runs.hash, one_by_one.hash)
        << "in runs: " << in_runs << "\none by one: " << one_by_one;
    EXPECT_EQ(in_runs.last, one_by_one.last);
    EXPECT_EQ(in_runs.failure, one_by_one.failure);
    EXPECT_EQ(one_by_one.runs, 0);
    return played;
}

// Bytes with no pattern of their own, so that any position read wrongly shows.
std::string noiseBytes(std::size_t size)
{
    std::minstd_rand noise(static_cast<std::minstd_rand::result_type>(size));
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(noise() >> 8);
    return bytes;
}

TEST(StreamSamplesInRuns, PlayAsTheLoopOneByOne)
{
    struct Case {
        const char* name;
        float step;
        std::size_t file_bytes;
        float origin = 0;
        std::optional<float> last = {}; // the file's length unless given
        bool one_by_one = false;        // a counter that does not grow, or an origin between wholes
    };
    const Case cases[] = {
        {"speed 1 across the powers of two to 2^20", 1, (1 << 20) + 77},
        {"speed 1.5, whose sums tie to even past 2^23", 1.5f, (1 << 23) + 4099},
        {"speed 2.2 to 2^21", 2.2f, (1 << 21) + 333},
        {"speed 0.37 to 2^19", 0.37f, (1 << 19) + 11},
        {"speed 0.5, whose positions tie", 0.5f, 70001},
        {"speed 3.75: sixteen samples over 60 bytes", 3.75f, 1 << 20},
        {"speed 4.5: sixteen samples over 68 bytes", 4.5f, 1 << 20},
        {"speed 3.00013065, from 2^21 at halves that alternate", 3.00013065f, 1 << 22},
        {"speed 0.876953125, from 2^21 at halves a byte apart", 0.876953125f, (1 << 21) + 50000},
        {"speed 7.77", 7.77f, 1 << 21},
        {"speed 1000: a window a sample", 1000, 1 << 21},
        {"speed just above 1", 1.0000001f, 1 << 20},
        {"speed just below 1", 0.9999999f, 1 << 20},
        {"speed 2^-21, which stalls at 9", 1.0f / (1 << 21), 100},
        {"speed 1e-7", 1e-7f, 100},
        {.name = "speed -1 on 9 bytes", .step = -1, .file_bytes = 9, .one_by_one = true},
        {.name = "speed -0.5 on 20 bytes", .step = -0.5f, .file_bytes = 20, .one_by_one = true},
        {.name = "speed -1 on 5 bytes: the trap", .step = -1, .file_bytes = 5, .one_by_one = true},
        {"speed 1 on 5 bytes: nothing", 1, 5},
        {.name = "speed 1.3 past the end",
         .step = 1.3f,
         .file_bytes = 100000,
         .last = (1 << 17) + 3},
        {.name = "speed 0.25 past the end at a window's edge",
         .step = 0.25f,
         .file_bytes = 65536 + 8,
         .last = 70000},
        {.name = "a last value between wholes", .step = 0.25f, .file_bytes = 5000, .last = 1000.75f},
        {.name = "the largest lump from an odd origin",
         .step = 2.2f,
         .file_bytes = 12345 + 141968,
         .origin = 12345,
         .last = 141968},
        {.name = "the largest lump from an even origin",
         .step = 2.2f,
         .file_bytes = 4096 + 141968,
         .origin = 4096,
         .last = 141968},
        {.name = "a negative origin", .step = 1, .file_bytes = 1000, .origin = -5},
        {.name = "an origin that reaches before the file",
         .step = 1,
         .file_bytes = 1000,
         .origin = -20},
        {.name = "an origin between wholes",
         .step = 1,
         .file_bytes = 1000,
         .origin = 0.5f,
         .one_by_one = true},
        {.name = "an origin far past the end",
         .step = 2.2f,
         .file_bytes = 1000,
         .origin = 2147483520.0f,
         .last = 1000},
    };
    MemoryFileSystem files;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files.place("samples.raw", noiseBytes(c.file_bytes));
        const BothWays played =
            expectRunsAsOneByOne(&files, "samples.raw", c.origin,
                                 c.last.value_or(static_cast<float>(c.file_bytes)), c.step);
        // Runs are what is compared wherever a sample plays.
        if (c.one_by_one || played.oneByOne.accesses < 2)
            EXPECT_EQ(played.inRuns.runs, 0);
        else
            EXPECT_GT(played.inRuns.runs, 0);
    }
}

TEST(StreamSamplesInRuns, ReadFailureMidwayEndsAsOneByOne)
{
    // /proc/self/mem reads this process's own memory, and a read where nothing is mapped
    // fails with EIO: three windows' worth mapped at 16 MiB, clear of the program and its
    // heap, and a hole after them.
    constexpr std::uintptr_t kMappedAt = std::uintptr_t{1} << 24;
    constexpr std::size_t kWindow = 64 * 1024;
    constexpr std::size_t kMappedBytes = 3 * kWindow;
    void* mapped = mmap(reinterpret_cast<void*>(kMappedAt), kMappedBytes + kWindow,
                        PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                        -1, 0);
    if (mapped == MAP_FAILED)
        GTEST_SKIP() << "16 MiB is taken in this process";
    munmap(static_cast<char*>(mapped) + kMappedBytes, kWindow);
    const std::string noise = noiseBytes(kMappedBytes);
    std::memcpy(mapped, noise.data(), noise.size());

    // Position 1 is address 0: the first sample, at counter 9, reads the first mapped byte.
    const float origin = static_cast<float>(kMappedAt) - 8;
    const float last = static_cast<float>(kMappedBytes + 1000);
    for (float step : {1.0f, 0.5f, 2.2f, 1.5f}) {
        SCOPED_TRACE(step);
        const BothWays played = expectRunsAsOneByOne(nullptr, "/proc/self/mem", origin, last, step);
        const Outcome& outcome = played.oneByOne;
        EXPECT_GT(played.inRuns.runs, 0);
        EXPECT_NE(outcome.failure, "");
        if (step == 1.0f) {
            // Every mapped byte plays, then the command of the pass whose read failed.
            EXPECT_EQ(outcome.accesses, static_cast<std::int64_t>(2 * kMappedBytes + 1));
            EXPECT_EQ(outcome.failure,
                      "file refusal: cannot read \"/proc/self/mem\": Input/output error");
        }
    }
    munmap(mapped, kMappedBytes);
}

} // namespace
