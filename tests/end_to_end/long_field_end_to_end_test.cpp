// The long field's halt as a process ends it: with status 0, and on a terminal after a key.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/messages.h"
#include "support/placed_file.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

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
    EXPECT_EQ(session.output(),
              shownOnTerminal(kHaltMessage) + "\r\nHit any key to return to system\r\n\r\n");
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
