#include "shell/program_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/messages.h"
#include "support/placed_file.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/wad_builder.h"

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

enum class Action { usage, listing, plays, extracts, rawPrompt };

// What each action shows with a data file that holds every sound and no keyboard input.
// Its lumps are too short to give a sample, so playing shows nothing.
Action actionOf(const RunResult& run)
{
    if (run.out == goldenFile("usage.txt"))
        return Action::usage;
    if (run.out == goldenFile("listing.txt"))
        return Action::listing;
    if (run.out.empty())
        return Action::plays;
    if (run.out.starts_with("Extracting RAW sound to ")
        && run.out.ends_with(".RAW...\n  Done writing.\n"))
        return Action::extracts;
    if (run.out.starts_with(kNamePrompt))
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
    // -L, then -P, then -E, then -R; the tail is read in capitals.
    const Case cases[] = {
        {{}, Action::usage},
        {{"hello"}, Action::usage},
        {{"/L"}, Action::usage},
        {{"L"}, Action::usage},
        {{"-"}, Action::usage},
        // No switch either: the usage screen, whose credit line gives the version.
        {{"--version"}, Action::usage},
        {{"--help"}, Action::usage},
        {{"-l"}, Action::listing},
        {{"X-LY"}, Action::listing},
        {{"-P5", "-L"}, Action::listing},
        {{"-R", "-L"}, Action::listing},
        {{"-E3", "-L"}, Action::listing},
        {{"-L", "-E3"}, Action::listing},
        {{"-p1"}, Action::plays},
        {{"-E3", "-P5"}, Action::plays},
        {{"-p2", "-e3"}, Action::plays},
        {{"-r", "-e3"}, Action::extracts},
        {{"-E3", "-R"}, Action::extracts},
        {{"-r"}, Action::rawPrompt},
        {{"x-ry"}, Action::rawPrompt},
    };
    constexpr std::size_t kAnchor = 0;
    WadBuilder wad(soundEntryIndex(kAnchor, 107) + 1);
    wad.anchor(kAnchor);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        TempFolder folder;
        PlacedFile placed = placeFile(folder, "DOOM2.WAD", wad.bytes());
        RunResult run = runKlaxmoor(c.arguments,
                                    {.folder = folder.path(), .env = {{"KLAXMOOR_DSP", "none"}}});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(actionOf(run), c.action);
        // The prompt's answer never comes: the trap says so.
        EXPECT_EQ(run.err, c.action == Action::rawPrompt ? kInputEnds + "\n" : "");
        EXPECT_TRUE(isUnchanged(placed));
        // Only extraction writes a file.
        EXPECT_EQ(folderNames(folder.path()).size(), c.action == Action::extracts ? 2u : 1u);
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
    EXPECT_EQ(run.out, kPrompts + kTrapMessage);
    EXPECT_EQ(run.status, 0);
}

} // namespace
