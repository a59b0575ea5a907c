// Standard input as a pipe or a file, end to end: a line costs no more memory than its
// answer, and what the program does not use stays for the next command.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/messages.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

enum class Source { pipe, file };

const char* nameOf(Source source)
{
    return source == Source::pipe ? "pipe" : "file";
}

// Runs the options' command with this input on a pipe or from a file in the folder.
RunOptions fed(const TempFolder& folder, Source source, const std::string& input)
{
    RunOptions options;
    options.folder = folder.path();
    options.env["KLAXMOOR_DSP"] = "none";
    if (source == Source::pipe) {
        options.input = input;
    } else {
        folder.write("input.txt", input);
        options.inputFile = folder.file("input.txt");
    }
    return options;
}

bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
    return __has_feature(address_sanitizer);
#else
    return false;
#endif
}

// The whole line once held in memory would not fit under the limit; the answer is its
// first 255 bytes, the name of the one sound file there.
TEST(StandardInput, A64MiBLineFitsIn64MiBOfAddressSpace)
{
    constexpr long kMiB = 1024 * 1024;
    const std::string input = std::string(64 * kMiB, 'a') + "\n1\n";
    for (Source source : {Source::pipe, Source::file}) {
        SCOPED_TRACE(nameOf(source));
        TempFolder folder;
        folder.write(std::string(255, 'a'), "12345678");
        RunOptions options = fed(folder, source, input);
        // The sanitizers' shadow memory alone takes terabytes of address space.
        if (!sanitized())
            options.addressSpaceLimit = 64 * kMiB;
        RunResult run = runKlaxmoor({"-R"}, options);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kPrompts);
    }
}

struct LeftoverCase {
    const char* what;
    std::string script;
    std::string input;
    std::string out;
};

// A.RAW and B.RAW play 'A' and 'B' at speed 1; each run logs its card to a file of its own.
TEST(StandardInput, WhatIsNotUsedStaysForTheNextCommand)
{
    const std::string listing = goldenFile("listing.txt");
    const LeftoverCase cases[] = {
        {"two runs, one answer pair each",
         "(KLAXMOOR_DSP=log:one.log \"$KLAXMOOR\" -R; KLAXMOOR_DSP=log:two.log \"$KLAXMOOR\" -R)",
         "A.RAW\n1\nB.RAW\n1\n", kPrompts + kPrompts},
        {"CR LF lines and a refused answer",
         "(KLAXMOOR_DSP=log:one.log \"$KLAXMOOR\" -R; KLAXMOOR_DSP=log:two.log \"$KLAXMOOR\" -R)",
         "A.RAW\r\nx\r\n1\r\nB.RAW\r\n1\r\n",
         kPrompts + kRedoMessage + kSpeedPrompt + "\n" + kPrompts},
        {"the pauses take a byte each", "\"$KLAXMOOR\" -L; cat", "abcdREST\nmore\n",
         listing + "REST\nmore\n"},
        {"a long line is read to its end, not beyond", "\"$KLAXMOOR\" -R; cat",
         std::string(100000, 'q') + "\n\nREST\n", kPrompts + kNoRawFileMessage + "REST\n"},
    };
    for (const LeftoverCase& c : cases) {
        for (Source source : {Source::pipe, Source::file}) {
            SCOPED_TRACE(std::string(c.what) + ", " + nameOf(source));
            TempFolder folder;
            folder.write("A.RAW", "12345678A");
            folder.write("B.RAW", "12345678B");
            RunResult run = runShell(c.script, fed(folder, source, c.input));
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, c.out);
            EXPECT_EQ(run.err, "");
            if (c.script.find("one.log") != std::string::npos) {
                EXPECT_NE(folder.read("one.log").find("out 0x22c 0x41\n"), std::string::npos);
                EXPECT_NE(folder.read("two.log").find("out 0x22c 0x42\n"), std::string::npos);
            }
        }
    }
}

} // namespace
