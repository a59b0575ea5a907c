// The doubles stand in for the machine's platform: the program runs in-process on them.

#include <gtest/gtest.h>

#include "services/program_values.h"
#include "shell/program_driver.h"
#include "support/card_ports.h"
#include "support/memory_file_system.h"
#include "support/recording_port.h"
#include "support/scripted_console.h"
#include "support/test_platform.h"

// No file is placed, so the open of DataFileName finds nothing and the program ends with its
// message.
TEST(PlatformDoubles, ProgramRunsOnThemInProcess)
{
    ScriptedConsole console;
    MemoryFileSystem files;
    RecordingPort card;
    // Declared last, so it is destroyed before the doubles it points to.
    ScopedPlatform installed({.console = &console, .files = &files, .card = &card});
    runProgram({"-P1"});
    EXPECT_EQ(console.written(), "DOOM2.WAD must be in this directory.\n\n");
    ASSERT_FALSE(files.operations().empty());
    // openExisting logs the name asked for before it looks, so an open that finds nothing is there
    // too.
    EXPECT_EQ(files.operations().front(), "open " + std::string(DataFileName));
    EXPECT_EQ(files.openHandles(), 0);
}

TEST(PlatformDoubles, RawFilePlaysFromMemoryThroughTheRecordedPort)
{
    ScriptedConsole console;
    MemoryFileSystem files;
    RecordingPort card;
    // Positions count from 1 and play starts at 9, so the eight digits are skipped and only 'A'
    // and 'B' sound.
    files.place("x.raw", "12345678"
                         "AB");
    console.feedLine("x.raw");
    console.feedLine("1");
    ScopedPlatform installed({.console = &console, .files = &files, .card = &card});
    runProgram({"-R"});
    EXPECT_EQ(console.written(),
              "Enter RAW Sound to play: x.raw\nEnter play speed [2.2 is default]: 1\n");
    EXPECT_EQ(files.openHandles(), 0);
    // The reset's 23 accesses, then 0x10 and the sample for bytes 9 and 10.
    ASSERT_EQ(card.accesses.size(), 27u);
    // Indexes 23 and 25 hold the 0x10 commands, 24 and 26 the samples.
    EXPECT_EQ(card.accesses[24], outAccess(kWritePort, 'A'));
    EXPECT_EQ(card.accesses[26], outAccess(kWritePort, 'B'));
}
