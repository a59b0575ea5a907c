#include "wad/long_field.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

#include "services/error_trap.h"
#include "support/messages.h"
#include "support/placed_file.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/scripted_console.h"
#include "support/temp_folder.h"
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

TEST(DecodeLongFieldEndToEnd, ShortHeaderHaltsWithStatusZero)
{
    // "IWAD" and no lump count: the first field read is empty.
    TempFolder folder;
    PlacedFile wad = placeFile(folder, "DOOM2.WAD", "IWAD");
    RunResult run = runKlaxmoor({"-E1"}, RunOptions{folder.path(), "", false, {}, -1});
    EXPECT_EQ(run.out, kHaltMessage);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(isUnchanged(wad));
}

TEST(DecodeLongFieldEndToEnd, OnATerminalTheHaltWaitsForAKey)
{
    TempFolder folder;
    PlacedFile wad = placeFile(folder, "DOOM2.WAD", "IWAD");
    PtySession session({"-E1"}, {.folder = folder.path()});
    ASSERT_TRUE(session.waitFor("Hit any key to return to system\r\n"));
    ASSERT_TRUE(session.waitUntilReading());
    session.type("x");
    PtyEnding end = session.waitForEnd();
    EXPECT_EQ(session.output(), shownOnTerminal(kHaltMessage) + "\r\nHit any key to return to system\r\n\r\n");
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(isUnchanged(wad));
}

struct HalfTerminalCase {
    const char* label;
    bool outputToPipe;                     // else standard output is the terminal
    std::optional<std::string> pipedInput; // else standard input is the terminal
};

TEST(DecodeLongFieldEndToEnd, WithOneStreamRedirectedTheHaltEndsAtTheStopLine)
{
    // A key waits on the terminal, or in the pipe; the halt asks for none, so a key typed
    // ahead on the terminal is neither read nor thrown away.
    const HalfTerminalCase cases[] = {
        {"input on the terminal, output into a pipe", true, std::nullopt},
        {"output on the terminal, input from a pipe", false, "x"},
    };
    for (const HalfTerminalCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        PlacedFile wad = placeFile(folder, "DOOM2.WAD", "IWAD");
        PtySession session({"-E1"}, {.folder = folder.path(),
                                     .typedBeforeStart = c.pipedInput ? "" : "x",
                                     .outputToPipe = c.outputToPipe,
                                     .pipedInput = c.pipedInput});
        PtyEnding end = session.waitForEnd();
        EXPECT_EQ(end.status, 0) << "still waiting at the deadline";
        EXPECT_EQ(session.output(), c.outputToPipe ? kHaltMessage : shownOnTerminal(kHaltMessage));
        if (!c.pipedInput) {
            EXPECT_EQ(session.unreadInput(), "x");
        }
        EXPECT_TRUE(isUnchanged(wad));
    }
}

} // namespace
