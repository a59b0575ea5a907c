// The answers of -R as read from a pipe: one line per prompt, a line end after each.

#include <gtest/gtest.h>

#include <string>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

const std::string kNamePrompt = "Enter RAW Sound to play: ";
const std::string kSpeedPrompt = "Enter play speed [2.2 is default]: ";
const std::string kMissing = "The file entered does not exist. Be sure to include the extension.\n";

TEST(RawPrompts, AnswersAndWhatTheyLeadTo)
{
    struct Case {
        const char* name;
        std::string input;
        std::string out;
    };
    // Piped input is not echoed, so a prompt is followed by its line end alone and the answers
    // never show in the expected output.
    const std::string name = kNamePrompt + "\n";
    const std::string speed = kSpeedPrompt + "\n";
    const std::string redo = "Redo from start\n";
    // A refused answer repeats only its own prompt, and the next input line answers it. In the
    // comma case a,b is refused, then the quoted "none,raw" is taken as one name. In the overflow
    // case 1E39 exceeds single precision, whose limit is about 3.4E38, so Overflow comes before
    // the redo line and the 0 on the next line is accepted. A missing file is reported only after
    // the speed has been read.
    const Case cases[] = {
        {"empty name ends at once", "\n", name + "\n"},
        {"blanks only are empty", "   \t\r\n1\n", name + "\n"},
        {"missing file after both prompts", "none.raw\n1\n", name + speed + kMissing},
        {"CR LF line ends", "none.raw\r\n\r\n", name + speed + kMissing},
        {"last line without LF", "none.raw\n2", name + speed + kMissing},
        {"comma in a name", "a,b\n\"none,raw\"\n1\n", name + redo + name + speed + kMissing},
        {"letters as speed", "none.raw\nabc\n1 5\n", name + speed + redo + speed + kMissing},
        {"overflow", "none.raw\n1E39\n0\n", name + speed + "Overflow\n" + redo + speed + kMissing},
        {"type mismatch", "none.raw\n%\n\n",
         name + speed + "Type mismatch\n" + redo + speed + kMissing},
        {"input ends at the speed", "none.raw\n", name + speed + "An error has occurred.\n\n"},
        {"input ends after a refused answer", "none.raw\nx\n",
         name + speed + redo + speed + "An error has occurred.\n\n"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        RunResult run = runKlaxmoor({"-R"}, {.folder = folder.path(), .input = c.input});
        EXPECT_EQ(run.out, c.out) << c.name;
        // The status is 0 even when the input runs out and the error message is shown.
        EXPECT_EQ(run.status, 0) << c.name;
        // Looking for a missing file must not leave an empty one behind under that name.
        EXPECT_FALSE(folder.exists("none.raw")) << c.name;
        EXPECT_FALSE(folder.exists("none,raw")) << c.name;
    }
}

TEST(RawPrompts, EmptyFileIsReportedAndKept)
{
    TempFolder folder;
    folder.write("empty.raw", "");
    // The capitals must still find empty.raw, and a file of no bytes gets the same message as a
    // missing one.
    RunResult run = runKlaxmoor({"-R"}, {.folder = folder.path(), .input = "EMPTY.RAW\n\n"});
    EXPECT_EQ(run.out, kNamePrompt + "\n" + kSpeedPrompt + "\n" + kMissing);
    EXPECT_TRUE(folder.exists("empty.raw"));
}

TEST(RawPrompts, LongAnswerKeepsItsFirst255Characters)
{
    TempFolder folder;
    std::string long_name(300, 'a');
    // Only the first 255 characters name the file; that name exists, so nothing is missing.
    folder.write(std::string(255, 'a'), "12345678");
    // The file's 8 bytes end before the ninth, where playing starts, so nothing but the two
    // prompts is expected.
    RunResult run = runKlaxmoor({"-R"}, {.folder = folder.path(),
                                        .input = long_name + "\n1\n",
                                        .env = {{"KLAXMOOR_DSP", "none"}}});
    EXPECT_EQ(run.out, kNamePrompt + "\n" + kSpeedPrompt + "\n");
    EXPECT_EQ(run.status, 0);
}

} // namespace
