// The console's output as the program's process leaves it: nothing of a terminal's in a
// pipe, and a screen that refuses a write ends the run with status 1 and one line.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/messages.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

// Nothing a terminal would read as a control sequence, and LF alone ends a line.
TEST(PipedOutput, NoEscapeBytes)
{
    const std::vector<std::string> runs[] = {{}, {"-L"}};
    for (const std::vector<std::string>& arguments : runs) {
        SCOPED_TRACE(arguments.empty() ? "usage" : arguments[0]);
        RunOptions options;
        options.env["NO_COLOR"] = std::nullopt;
        RunResult result = runKlaxmoor(arguments, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out.find_first_of("\x1b\r"), std::string::npos);
    }
    RunResult usage = runKlaxmoor({}, RunOptions{});
    EXPECT_TRUE(usage.out.starts_with("Klaxmoor\n\nSwitches:\n"));
    RunResult listing = runKlaxmoor({"-L"}, RunOptions{});
    EXPECT_EQ(std::count(listing.out.begin(), listing.out.end(), '\n'), 112);
}

struct LostOutputCase {
    const char* what;
    std::vector<std::string> arguments;
    bool toFullDisk; // else a pipe nobody reads, SIGPIPE ignored
    std::string input;
    std::string err;
};

// Output that never arrived is not reported as success: one line says why, status 1.
TEST(LostOutput, AFailedWriteEndsWithStatus1AndOneLine)
{
    const std::string full = "klaxmoor: cannot write standard output: No space left on device\n";
    const std::string broken = "klaxmoor: cannot write standard output: Broken pipe\n";
    const LostOutputCase cases[] = {
        {"the listing onto a full disk", {"-L"}, true, "", full},
        {"the usage screen onto a full disk", {}, true, "", full},
        {"a prompt onto a full disk", {"-R"}, true, "x.raw\n1\n", full},
        {"the listing into a closed pipe", {"-L"}, false, "", broken},
        {"the prompts into a closed pipe", {"-R"}, false, "x.raw\n1\n", broken},
    };
    TempFolder folder;
    folder.write("x.raw", "12345678A");
    for (const LostOutputCase& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.folder = folder.path();
        options.input = c.input;
        options.env["KLAXMOOR_DSP"] = "none";
        if (c.toFullDisk)
            options.outputFile = "/dev/full";
        else
            options.outputUnread = options.pipeSignalIgnored = true;
        RunResult result = runKlaxmoor(c.arguments, options);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, c.err);
    }
}

} // namespace
