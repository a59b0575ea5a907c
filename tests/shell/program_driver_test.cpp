#include "shell/program_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

TEST(CommandTail, JoinsTrimsCutsAndUpperCases)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string tail;
    };
    const Case cases[] = {
        {{}, ""},
        {{"-p5"}, "-P5"},
        {{"", "", "-l"}, "-L"},
        {{"   -P7"}, "-P7"},
        {{"\t-P7"}, "\t-P7"},
        {{"-e", "12", "x "}, "-E 12 X "},
        {{"a\rb", "c"}, "A"},
        {{"\xe9t\xe9"}, "\xe9T\xe9"},
        {{"-R", "{z}"}, "-R {Z}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readCommandTail(c.arguments), c.tail) << testing::PrintToString(c.arguments);
}

enum class Action { usage, listing, needsWad, rawPrompt };

// What each action shows first in a folder without DOOM2.WAD, with no keyboard input.
Action actionOf(const RunResult& run)
{
    if (run.out == goldenFile("usage.txt"))
        return Action::usage;
    if (run.out == goldenFile("listing.txt"))
        return Action::listing;
    if (run.out == "DOOM2.WAD must be in this directory.\n\n")
        return Action::needsWad;
    if (run.out.starts_with("Enter RAW Sound to play: "))
        return Action::rawPrompt;
    ADD_FAILURE() << "unexpected output:\n" << run.out;
    return Action::usage;
}

TEST(Dispatch, FixedOrderOfSwitchTests)
{
    struct Case {
        std::vector<std::string> arguments;
        Action action;
    };
    const Case cases[] = {
        {{}, Action::usage},
        {{"hello"}, Action::usage},
        {{"/L"}, Action::usage},
        {{"L"}, Action::usage},
        {{"-"}, Action::usage},
        {{"-l"}, Action::listing},
        {{"X-LY"}, Action::listing},
        {{"-P5", "-L"}, Action::listing},
        {{"-R", "-L"}, Action::listing},
        {{"-p1"}, Action::needsWad},
        {{"-R", "-E3"}, Action::needsWad},
        {{"-E3", "-P5"}, Action::needsWad},
        {{"-r"}, Action::rawPrompt},
        {{"x-ry"}, Action::rawPrompt},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        RunResult run = runKlaxmoor(c.arguments, {.folder = folder.path()});
        EXPECT_EQ(run.status, 0) << testing::PrintToString(c.arguments);
        EXPECT_EQ(actionOf(run), c.action) << testing::PrintToString(c.arguments);
        EXPECT_EQ(run.err, "");
    }
}

TEST(UsageScreen, ExactBytesInAPipe)
{
    TempFolder folder;
    RunResult run = runKlaxmoor({}, {.folder = folder.path()});
    EXPECT_EQ(run.out, goldenFile("usage.txt"));
    EXPECT_EQ(run.status, 0);
}

TEST(Listing, ExactLinesWithOrWithoutDataFile)
{
    TempFolder folder;
    RunResult without = runKlaxmoor({"-L"}, {.folder = folder.path()});
    EXPECT_EQ(without.out, goldenFile("listing.txt"));
    EXPECT_EQ(without.status, 0);

    folder.write("DOOM2.WAD", "IWAD");
    RunResult with = runKlaxmoor({"-l"}, {.folder = folder.path(), .input = "abcd"});
    EXPECT_EQ(with.out, goldenFile("listing.txt"));

    RunResult closed = runKlaxmoor({"-L"}, {.folder = folder.path(), .closeInput = true});
    EXPECT_EQ(closed.out, goldenFile("listing.txt"));
    EXPECT_EQ(closed.status, 0);
    EXPECT_EQ(folder.read("DOOM2.WAD"), "IWAD");
}

TEST(ErrorTrap, FailureInsideAnActionEndsWithItsTwoLines)
{
    TempFolder folder;
    // A name in a folder that does not exist cannot be opened: the trap, not the message.
    RunResult run = runKlaxmoor({"-R"}, {.folder = folder.path(), .input = "nowhere/x.raw\n1\n"});
    EXPECT_EQ(run.out,
              "Enter RAW Sound to play: \nEnter play speed [2.2 is default]: \n"
              "An error has occurred.\n\n");
    EXPECT_EQ(run.status, 0);
}

TEST(ErrorTrap, ClosedKeyboardAtAPrompt)
{
    TempFolder folder;
    RunResult run = runKlaxmoor({"-R"}, {.folder = folder.path(), .closeInput = true});
    EXPECT_EQ(run.out, "Enter RAW Sound to play: \nAn error has occurred.\n\n");
    EXPECT_EQ(run.status, 0);
}

} // namespace
