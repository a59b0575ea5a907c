// Standard input as a pipe, a file or a message socket, end to end: a line costs no more
// memory than its answer, what the program does not use stays for the next command, and an
// answer cut at its most bytes keeps whole characters.

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/messages.h"
#include "support/run_program.h"
#include "support/sanitizer.h"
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

struct MessageCase {
    const char* what;
    std::string script;
    std::vector<std::string> messages;
    std::string out;
    bool plays_a = false; // A.RAW played: its one sample in the log
    std::string err = "";
};

// Each message is taken whole, however it falls against the line ends, and its bytes are
// used in order: what is past a line end answers the next prompt or pause. The peer's end
// is the end of input, as a pipe's is. A run takes no message beyond what it uses.
TEST(StandardInput, AMessageSocketGivesEachMessageWholeAndEndsWithItsPeer)
{
    const std::string play = "KLAXMOOR_DSP=log:one.log \"$KLAXMOOR\" -R";
    const MessageCase cases[] = {
        {"a line a message", play, {"A.RAW\n", "1\n"}, kPrompts, true},
        {"both answers in one message", play, {"A.RAW\n1\n"}, kPrompts, true},
        {"a line over three messages", play, {"A.R", "AW\n1", "\n"}, kPrompts, true},
        {"a message longer than a read",
         play,
         {std::string(100000, 'q') + "\n\n"},
         kPrompts + kNoRawFileMessage},
        {"the peer ends after one answer",
         play,
         {"A.RAW\n"},
         kPrompts + kTrapMessage,
         false,
         kInputEnds + "\n"},
        {"two runs, a message each answer",
         "(" + play + "; KLAXMOOR_DSP=none \"$KLAXMOOR\" -R)",
         {"A.RAW\n", "1\n", "none\n", "1\n"},
         kPrompts + kPrompts + kNoRawFileMessage,
         true},
        {"the pauses share one message",
         "\"$KLAXMOOR\" -L; cat",
         {"abcd", "REST\n"},
         goldenFile("listing.txt") + "REST\n"},
    };
    for (int type : {SOCK_DGRAM, SOCK_SEQPACKET}) {
        for (const MessageCase& c : cases) {
            SCOPED_TRACE(std::string(c.what)
                         + (type == SOCK_DGRAM ? ", datagrams" : ", sequenced packets"));
            TempFolder folder;
            folder.write("A.RAW", "12345678A");
            RunOptions options = fed(folder, Source::pipe, "");
            options.inputSocketType = type;
            options.inputMessages = c.messages;
            RunResult run = runShell(c.script, options);
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.out, c.out);
            EXPECT_EQ(run.err, c.err);
            if (c.plays_a) {
                EXPECT_NE(folder.read("one.log").find("out 0x22c 0x41\n"), std::string::npos);
            }
        }
    }
}

struct CapCase {
    const char* what;
    const char* locale;
    std::string answer; // the name typed, before its line end
    std::string kept;   // the name of the file that plays
};

// The answer keeps at most 255 bytes. In a UTF-8 locale a character that would pass them is
// left out whole, as the line editor refuses it, and one that fits after it still goes in;
// a sequence that is no character counts byte by byte. In the C locale a byte is a character.
TEST(StandardInput, ACutAnswerKeepsWholeCharacters)
{
    const std::string han = "\xe6\x97\xa5"; // U+65E5, three bytes
    const CapCase cases[] = {
        {"a character past the cut is left out", "C.UTF-8", std::string(254, 'a') + han,
         std::string(254, 'a')},
        {"a byte that fits after it goes in", "C.UTF-8", std::string(253, 'a') + han + "bc",
         std::string(253, 'a') + "bc"},
        {"a character that ends at the cut is kept", "C.UTF-8", std::string(252, 'a') + han + "b",
         std::string(252, 'a') + han},
        {"a broken sequence counts byte by byte", "C.UTF-8", std::string(254, 'a') + "\xe6\x97x",
         std::string(254, 'a') + "\xe6"},
        {"a line end after a cut character", "C.UTF-8", std::string(254, 'a') + han + "\r",
         std::string(254, 'a')},
        {"bytes in the C locale", "C", std::string(254, 'a') + han, std::string(254, 'a') + "\xe6"},
    };
    for (const CapCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.write(c.kept, "12345678K");
        RunOptions options = fed(folder, Source::pipe, c.answer + "\n1\n");
        options.env["LC_ALL"] = c.locale;
        options.env["KLAXMOOR_DSP"] = "log:" + folder.file("played.log");
        RunResult run = runKlaxmoor({"-R"}, options);
        EXPECT_EQ(run.out, kPrompts);
        ASSERT_TRUE(folder.exists("played.log"));
        EXPECT_NE(folder.read("played.log").find("out 0x22c 0x4b\n"), std::string::npos);
    }
}

} // namespace
