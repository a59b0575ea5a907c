#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

constexpr char kNamePrompt[] = "Enter RAW Sound to play: ";
constexpr char kSpeedPrompt[] = "Enter play speed [2.2 is default]: ";

// The usage screen's lines after its title, each ended as a terminal ends it.
std::string usageBody()
{
    std::string piped = goldenFile("usage.txt");
    std::string body;
    for (char c : piped.substr(piped.find('\n') + 1))
        body += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return body;
}

struct UsageCase {
    std::optional<std::string> noColour;
    std::string shown;
};

TEST(UsageOnTerminal, ClearsAndColoursUnlessNoColor)
{
    const std::string clear = "\x1b[2J\x1b[H";
    const std::string coloured = clear + "\x1b[0;93;44mKlaxmoor\r\n\x1b[0m" + usageBody();
    const std::string plain = clear + "Klaxmoor\r\n" + usageBody();
    const UsageCase cases[] = {
        {std::nullopt, coloured},
        {"", coloured},
        {"1", plain},
        {"0", plain},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.noColour ? "NO_COLOR=" + *c.noColour : "NO_COLOR unset");
        PtyOptions options;
        options.env["NO_COLOR"] = c.noColour;
        PtySession session({}, options);
        EXPECT_EQ(session.waitForEnd().status, 0);
        EXPECT_EQ(session.output(), c.shown);
    }
}

TEST(UsageOnTerminal, ColoursFollowOutputNotInput)
{
    PtyOptions options;
    options.pipedInput = "";
    PtySession session({}, options);
    EXPECT_EQ(session.waitForEnd().status, 0);
    EXPECT_EQ(session.output(), "\x1b[2J\x1b[H\x1b[0;93;44mKlaxmoor\r\n\x1b[0m" + usageBody());
}

// The terminal for the keyboard, a pipe for the screen: answers are lines the terminal
// itself edits and echoes, and a key pause still takes one key without Enter.
TEST(InputOnlyTerminal, AnswersAreCanonicalLines)
{
    TempFolder folder;
    folder.write("x.raw", "A");
    PtyOptions options;
    options.folder = folder.path();
    options.env["KLAXMOOR_DSP"] = "none";
    options.outputToPipe = true;
    PtySession session({"-R"}, options);
    ASSERT_TRUE(session.waitUntilReading());
    // Ctrl+U kills the line in the terminal's own editing; the program's editor has no such key.
    session.type("junk\x15x.raw\r");
    ASSERT_TRUE(session.waitFor(kSpeedPrompt));
    ASSERT_TRUE(session.waitUntilReading());
    session.type("\r");
    EXPECT_EQ(session.waitForEnd().status, 0);
    EXPECT_EQ(session.output(), std::string(kNamePrompt) + "\n" + kSpeedPrompt + "\n");
    EXPECT_NE(session.terminalEcho().find("x.raw"), std::string::npos);
    EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
}

TEST(InputOnlyTerminal, PauseTakesOneRawKey)
{
    PtyOptions options;
    options.outputToPipe = true;
    PtySession session({"-L"}, options);
    for (int pause = 1; pause <= 4; ++pause) {
        ASSERT_TRUE(session.waitFor("(more)\n")) << "pause " << pause;
        ASSERT_TRUE(session.waitUntilReading()) << "pause " << pause;
        session.type("k");
    }
    EXPECT_EQ(session.waitForEnd().status, 0);
    EXPECT_EQ(session.terminalEcho(), "");
    EXPECT_EQ(session.output().find_first_of("\r\x1b"), std::string::npos);
    EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
}

// The screen on the terminal, the keyboard a pipe: no editor, nothing echoed, a line end
// after each answer, and a pause returns at once at the end of input.
TEST(OutputOnlyTerminal, PromptsReadPipedLines)
{
    TempFolder folder;
    folder.write("x.raw", "A");
    PtyOptions options;
    options.folder = folder.path();
    options.env["KLAXMOOR_DSP"] = "none";
    options.pipedInput = "x.raw\ny.raw\n";
    PtySession session({"-R"}, options);
    EXPECT_EQ(session.waitForEnd().status, 0);
    // The speed "y.raw" is not a number.
    EXPECT_EQ(session.output(), std::string(kNamePrompt) + "\r\n" + kSpeedPrompt + "\r\n"
                                    + "Redo from start\r\n" + kSpeedPrompt + "\r\n"
                                    + "An error has occurred.\r\n\r\n");
}

TEST(OutputOnlyTerminal, PausesEndAtEndOfInput)
{
    PtyOptions options;
    options.pipedInput = "";
    PtySession session({"-L"}, options);
    EXPECT_EQ(session.waitForEnd().status, 0);
    const std::string& shown = session.output();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 112);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\r'), 112);
}

struct SignalCase {
    const char* what;
    std::vector<std::string> arguments;
    std::string typed; // keys that take the program to where it waits
    const char* waitsAfter;
    int signal;
};

// The terminal is put back however the program is ended while it has it in raw mode.
TEST(TerminalRestore, OnFatalSignals)
{
    const SignalCase cases[] = {
        {"SIGTERM at a pause", {"-L"}, "", "(more)\r\n", SIGTERM},
        {"SIGHUP at a pause", {"-L"}, "", "(more)\r\n", SIGHUP},
        {"SIGTERM at a prompt", {"-R"}, "", kNamePrompt, SIGTERM},
        {"SIGHUP at a prompt", {"-R"}, "", kNamePrompt, SIGHUP},
        {"SIGINT at a prompt", {"-R"}, "ab", "ab", SIGINT},
        {"SIGTERM after *Break*", {"-R"}, "\x03", "Hit any key to return to system\r\n", SIGTERM},
    };
    for (const SignalCase& c : cases) {
        SCOPED_TRACE(c.what);
        PtySession session(c.arguments);
        if (!c.typed.empty()) {
            ASSERT_TRUE(session.waitUntilReading());
            session.type(c.typed);
        }
        ASSERT_TRUE(session.waitFor(c.waitsAfter));
        ASSERT_TRUE(session.waitUntilReading());
        ASSERT_EQ(session.settings().c_lflag & (ICANON | ECHO), 0u) << "not in raw mode";
        session.sendSignal(c.signal);
        PtyEnding ending = session.waitForEnd();
        EXPECT_EQ(ending.signal, c.signal);
        termios left = session.settings();
        EXPECT_NE(left.c_lflag & ECHO, 0u);
        EXPECT_NE(left.c_lflag & ICANON, 0u);
        EXPECT_TRUE(sameSettings(left, session.initialSettings()));
    }
}

} // namespace
