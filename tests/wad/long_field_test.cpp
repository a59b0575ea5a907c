#include "wad/long_field.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "services/error_trap.h"
#include "support/memory_file_system.h"
#include "support/memory_run.h"
#include "support/messages.h"
#include "support/scripted_console.h"
#include "support/test_platform.h"
#include "support/wad_builder.h"

namespace {

struct FieldCase {
    const char* bytes; // four bytes, least significant first
    float value;
};

TEST(DecodeLongField, NearestRealToTheUnsignedValue)
{
    const FieldCase cases[] = {
        {"\x00\x00\x00\x00", 0},
        {"\x01\x00\x00\x00", 1},
        {"\x00\x01\x00\x00", 256},
        {"\x00\x00\x01\x00", 65536},
        {"\x00\x00\x00\x01", 16777216},
        {"\xFF\x00\x00\x00", 255},
        {"\xFF\xFF\xFF\x00", 16777215},
        // Past 2^24 the reals are 2 apart: halves go to the even neighbour.
        {"\x01\x00\x00\x01", 16777216},
        {"\x03\x00\x00\x01", 16777220},
        {"\x02\x00\x00\x01", 16777218},
        {"\x00\x00\x00\x80", 2147483648.0f},
        {"\xFF\xFF\xFF\x7F", 2147483648.0f},
        // 2^31 - 64 lies halfway between 2^31 - 128 (odd) and 2^31 (even).
        {"\xC0\xFF\xFF\x7F", 2147483648.0f},
        {"\xBF\xFF\xFF\x7F", 2147483520.0f},
        {"\xFF\xFF\xFF\xFF", 4294967296.0f},
        // The low byte decides a tie only when it is not lost to the high ones.
        {"\x80\x00\x00\xFF", 4278190080.0f},
        {"\x81\x00\x00\xFF", 4278190336.0f},
    };
    for (const FieldCase& c : cases)
        EXPECT_EQ(decodeLongField(std::string(c.bytes, 4)), c.value)
            << testing::PrintToString(std::string(c.bytes, 4));
}

TEST(DecodeLongField, AgreesWithOneRoundingOfTheWholeValue)
{
    // A converted unsigned value is rounded once, to nearest with halves to even.
    std::uint32_t value = 1;
    constexpr std::uint32_t kMultiplier = 1664525;
    constexpr std::uint32_t kIncrement = 1013904223;
    for (int i = 0; i < 20000; ++i) {
        value = value * kMultiplier + kIncrement;
        std::string field = littleEndian32(value);
        ASSERT_EQ(decodeLongField(field), static_cast<float>(value)) << value;
    }
}

// The console is a scripted one, neither side a terminal, whose screen the test reads back.
class DecodeLongFieldHalt : public testing::Test {
protected:
    std::string screen() const { return console_.written(); }

    ScriptedConsole console_;
    ScopedPlatform installed_{{.console = &console_}};
};

TEST_F(DecodeLongFieldHalt, OtherLengthsPrintAndHalt)
{
    for (std::size_t length : {0, 1, 3, 5, 8}) {
        SCOPED_TRACE(length);
        std::string field(length, '\x01');
        EXPECT_THROW(decodeLongField(field), ProgramEnd);
    }
    std::string once = kHaltMessage;
    std::string five_times;
    for (int i = 0; i < 5; ++i)
        five_times += once;
    EXPECT_EQ(screen(), five_times);
}

TEST(DecodeLongField, AShortHeaderHaltsTheLocatorAndLeavesTheDataFile)
{
    // "IWAD" and no lump count, or a count cut short: the first field read is not four bytes.
    for (const std::string& wad : {std::string("IWAD"), std::string("IWAD\x01\x00", 6)}) {
        SCOPED_TRACE(testing::PrintToString(wad));
        for (const char* sw : {"-E1", "-P1"}) {
            MemoryFileSystem files;
            files.place("DOOM2.WAD", wad);
            MemoryRun run = runInMemory(files, {sw});
            EXPECT_EQ(run.out, kHaltMessage);
            EXPECT_EQ(run.err, "");
            EXPECT_TRUE(isUntouched(files, "DOOM2.WAD", wad));
            EXPECT_EQ(files.names(), std::vector<std::string>{"DOOM2.WAD"});
            EXPECT_EQ(files.openHandles(), 0);
        }
    }
}

} // namespace
