// The answers of -R as read from a pipe: one line per prompt, a line end after each.

#include <gtest/gtest.h>

#include <string>

#include "support/messages.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

// x.raw and a name of 255 a's are sound files there, so an answer that reaches the end of
// the session was read whole.
TEST(RawPrompts, AnswersAndWhatTheyLeadTo)
{
    struct Case {
        const char* name;
        std::string input;
        std::string out;
    };
    const std::string name = kNamePrompt + "\n";
    const std::string speed = kSpeedPrompt + "\n";
    const std::string redo = kRedoMessage;
    const Case cases[] = {
        {"empty name ends at once", "\n", name + "\n"},
        {"blanks only are empty", "   \t\r\n1\n", name + "\n"},
        {"a sound plays", "x.raw\n2\n", name + speed},
        {"at most 255 characters kept", std::string(255, 'a') + "bbb\n\n", name + speed},
        // The CR is neither a 256th character nor left behind as an empty answer to the speed.
        {"255 characters and CR LF", std::string(255, 'a') + "\r\nabc\r\n1\r\n",
         name + speed + redo + speed},
        {"missing file after both prompts", "none.raw\n1\n", name + speed + kNoRawFileMessage},
        {"CR LF line ends", "none.raw\r\n\r\n", name + speed + kNoRawFileMessage},
        {"last line without LF", "none.raw\n2", name + speed + kNoRawFileMessage},
        {"comma in a name", "a,b\n\"none,raw\"\n1\n",
         name + redo + name + speed + kNoRawFileMessage},
        {"letters as speed", "none.raw\nabc\n1 5\n",
         name + speed + redo + speed + kNoRawFileMessage},
        {"overflow", "none.raw\n1E39\n0\n",
         name + speed + "Overflow\n" + redo + speed + kNoRawFileMessage},
        {"type mismatch", "none.raw\n%\n\n",
         name + speed + "Type mismatch\n" + redo + speed + kNoRawFileMessage},
        {"no input", "", name + kTrapMessage},
        {"input ends at the speed", "none.raw\n", name + speed + kTrapMessage},
        {"input ends after a refused answer", "none.raw\nx\n",
         name + speed + redo + speed + kTrapMessage},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        folder.write("x.raw", "A");
        folder.write(std::string(255, 'a'), "A");
        RunResult run = runKlaxmoor({"-R"}, {.folder = folder.path(),
                                             .input = c.input,
                                             .env = {{"KLAXMOOR_DSP", "none"}}});
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_FALSE(folder.exists("none.raw")) << c.name;
        EXPECT_FALSE(folder.exists("none,raw")) << c.name;
    }
}

// A standard input that cannot be read at all ends at the trap, the screen as at the end
// of input: its reason goes to standard error only.
TEST(RawPrompts, AFolderAsStandardInputEndsAtTheTrap)
{
    TempFolder folder;
    RunResult run = runKlaxmoor({"-R"}, {.folder = folder.path(),
                                         .env = {{"KLAXMOOR_DSP", "none"}},
                                         .inputFile = folder.path()});
    EXPECT_EQ(run.out, kNamePrompt + "\n" + kTrapMessage);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.signal, 0);
}

TEST(RawPrompts, EmptyFileIsReportedAndKept)
{
    TempFolder folder;
    folder.write("empty.raw", "");
    RunResult run = runKlaxmoor({"-R"}, {.folder = folder.path(), .input = "EMPTY.RAW\n\n"});
    EXPECT_EQ(run.out, kNamePrompt + "\n" + kSpeedPrompt + "\n" + kNoRawFileMessage);
    EXPECT_TRUE(folder.exists("empty.raw"));
}

} // namespace
