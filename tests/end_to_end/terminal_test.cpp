#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/messages.h"
#include "support/pty_session.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace {

// The usage screen's lines after its title, each ended as a terminal ends it.
std::string usageBody()
{
    std::string piped = goldenFile("usage.txt");
    return shownOnTerminal(piped.substr(piped.find('\n') + 1));
}

struct UsageCase {
    std::optional<std::string> term; // nullopt: the session's own
    std::optional<std::string> noColour;
    std::string shown;
};

// The title's colours as the terminal's terminfo entry gives them: none where it has none,
// bold yellow on blue where it has 8, bright yellow on blue where it has 16 or more.
TEST(UsageOnTerminal, ClearsAndColoursAsTheTerminalTakesThemUnlessNoColor)
{
    const std::string clear = "\x1b[2J\x1b[H";
    const std::string coloured = clear + "\x1b[0;93;44mKlaxmoor\r\n\x1b[0m" + usageBody();
    const std::string plain = clear + "Klaxmoor\r\n" + usageBody();
    const std::string linux_reset = "\x1b[m\x0f";
    const std::string xterm_reset = "\x1b(B\x1b[m";
    const UsageCase cases[] = {
        {std::nullopt, std::nullopt, coloured},
        {std::nullopt, "", coloured},
        {std::nullopt, "1", plain},
        {std::nullopt, "0", plain},
        {"vt100", std::nullopt, plain},
        {"xterm-mono", std::nullopt, plain},
        {"linux", std::nullopt,
         clear + linux_reset + "\x1b[1m\x1b[33m\x1b[44mKlaxmoor\r\n" + linux_reset + usageBody()},
        {"linux", "1", plain},
        // Debian's xterm entry has 8 colours.
        {"xterm", std::nullopt,
         clear + xterm_reset + "\x1b[1m\x1b[33m\x1b[44mKlaxmoor\r\n" + xterm_reset + usageBody()},
        {"xterm-256color", std::nullopt, coloured},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE((c.term ? "TERM=" + *c.term : "TERM as the session's")
                     + (c.noColour ? ", NO_COLOR=" + *c.noColour : ", NO_COLOR unset"));
        PtyOptions options;
        if (c.term)
            options.env["TERM"] = c.term;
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
    PtyOptions options = silentIn(folder.path());
    options.outputToPipe = true;
    PtySession session({"-R"}, options);
    ASSERT_TRUE(session.waitUntilReading());
    // Ctrl+U kills the line in the terminal's own editing; the program's editor has no such key.
    session.type("junk\x15x.raw\r");
    ASSERT_TRUE(session.waitFor(kSpeedPrompt));
    ASSERT_TRUE(session.waitUntilReading());
    session.type("\r");
    EXPECT_EQ(session.waitForEnd().status, 0);
    EXPECT_EQ(session.output(), kPrompts);
    EXPECT_NE(session.terminalEcho().find("x.raw"), std::string::npos);
    EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
}

// A terminal out of canonical mode (stty -icanon) hands over what it holds, lines or not:
// the answers are read a byte at a time, so each line typed ahead answers its own prompt
// and the rest stays for whoever reads the terminal next.
TEST(InputOnlyTerminal, OutOfCanonicalModeEachLineTypedAheadAnswersItsPrompt)
{
    TempFolder folder;
    // At speed 1, unlike the default, the second sample is played too.
    folder.write("x.raw", "12345678AB");
    PtyOptions options;
    options.folder = folder.path();
    options.env["KLAXMOOR_DSP"] = "log:p.log";
    options.outputToPipe = true;
    options.userSettings = [](termios& t) { t.c_lflag &= ~static_cast<tcflag_t>(ICANON); };
    options.typedBeforeStart = "x.raw\r1\rrest\r";
    PtySession session({"-R"}, options);
    EXPECT_EQ(session.waitForEnd().status, 0);
    EXPECT_EQ(session.output(), kPrompts);
    const std::string log = folder.exists("p.log") ? folder.read("p.log") : "";
    EXPECT_NE(log.find("out 0x22c 0x42\n"), std::string::npos);
    EXPECT_EQ(session.unreadInput(), "rest\n");
    EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
}

// The pages are not on show, so the pauses do not wait, and keys typed meanwhile stay for
// whoever reads the terminal next (a pager at the pipe's end, the shell).
TEST(InputOnlyTerminal, PausesDoNotWait)
{
    for (const std::string typed : {"", "q\x1b[A"}) {
        SCOPED_TRACE(testing::PrintToString(typed));
        PtyOptions options;
        options.outputToPipe = true;
        options.typedBeforeStart = typed;
        PtySession session({"-L"}, options);
        EXPECT_EQ(session.waitForEnd().status, 0);
        EXPECT_EQ(session.output(), goldenFile("listing.txt"));
        EXPECT_EQ(session.unreadInput(), typed);
        EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
    }
}

// The screen on the terminal, the keyboard a pipe: no editor, nothing echoed, a line end
// after each answer, and a pause returns at once at the end of input.
TEST(OutputOnlyTerminal, PromptsReadPipedLines)
{
    TempFolder folder;
    folder.write("x.raw", "A");
    PtyOptions options = silentIn(folder.path());
    options.pipedInput = "x.raw\ny.raw\n";
    PtySession session({"-R"}, options);
    EXPECT_EQ(session.waitForEnd().status, 0);
    // The speed "y.raw" is not a number.
    EXPECT_EQ(session.output(), shownOnTerminal(kPrompts + kRedoMessage + kSpeedPrompt + "\n"
                                                + kInputEnds + "\n" + kTrapMessage));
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
    std::string waitsAfter;
    int signal;
};

// The terminal is put back however the program is ended while it has it in raw mode.
TEST(TerminalRestore, OnFatalSignals)
{
    const SignalCase cases[] = {
        {"SIGTERM at a pause", {"-L"}, "", "(more)\r\n", SIGTERM},
        {"SIGHUP at a pause", {"-L"}, "", "(more)\r\n", SIGHUP},
        {"SIGINT at a pause", {"-L"}, "", "(more)\r\n", SIGINT},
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

namespace {

enum class Stop {
    ctrlZ,      // the suspend key typed
    sigtstp,    // kill -TSTP from outside
    sigstop,    // kill -STOP, which no program can catch, then kill -CONT
    background, // started in the background, stopped at its first change to the terminal
};

struct StopCase {
    const char* what;
    std::vector<std::string> arguments;
    Stop stop;
};

// The listing as a terminal shows it with the line of its first pause drawn again.
std::string listingDrawnAgainAtFirstPause()
{
    std::string shown = shownOnTerminal(goldenFile("listing.txt"));
    const std::string more = "(more)\r\n";
    return shown.insert(shown.find(more) + more.size(), "\r" + more);
}

// In a UTF-8 locale a character's bytes are one key at a pause: the last pause takes them
// all, and none is left for the shell; in the C locale each byte is a key of its own.
TEST(PausesOnTerminal, ACharacterIsOneKeyInAUtf8Locale)
{
    struct LastKeyCase {
        const char* what;
        const char* locale;
        std::string key;
        std::string unread;
    };
    const LastKeyCase cases[] = {
        {"two bytes", "C.UTF-8", "\xc3\xa9", ""},
        {"three bytes", "C.UTF-8", "\xe5\xad\x97", ""},
        {"four bytes", "C.UTF-8", "\xf0\x9f\x94\x8a", ""},
        {"a sequence cut short by a key of its own", "C.UTF-8", "\xe5x", ""},
        {"a lone lead byte, from a terminal that sends Latin-1", "C.UTF-8", "\xe9", ""},
        {"bytes in the C locale", "C", "\xc3\xa9", "\xa9"},
    };
    for (const LastKeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        PtyOptions options;
        options.env["LC_ALL"] = c.locale;
        PtySession session({"-L"}, options);
        for (int pause = 1; pause <= 4; ++pause) {
            ASSERT_TRUE(session.waitFor("(more)\r\n")) << "pause " << pause;
            ASSERT_TRUE(session.waitUntilReading()) << "pause " << pause;
            session.type(pause < 4 ? std::string("k") : c.key);
        }
        EXPECT_EQ(session.waitForEnd().status, 0);
        EXPECT_EQ(session.output(), shownOnTerminal(goldenFile("listing.txt")));
        EXPECT_EQ(session.unreadInput(), c.unread);
    }
}

// A stop while the terminal is raw gives the user's settings back to the shell; going on
// enters raw mode again, draws the prompt and answer or the pause's line again, and the
// keys work as before.
TEST(JobControl, StopAndContinueAtAPromptAndAtAPause)
{
    const StopCase cases[] = {
        {"SIGTSTP at a prompt", {"-R"}, Stop::sigtstp},
        {"Ctrl+Z at a prompt", {"-R"}, Stop::ctrlZ},
        {"SIGSTOP and SIGCONT at a prompt", {"-R"}, Stop::sigstop},
        {"started in the background, at a prompt", {"-R"}, Stop::background},
        {"SIGTSTP at a pause", {"-L"}, Stop::sigtstp},
        {"Ctrl+Z at a pause", {"-L"}, Stop::ctrlZ},
        {"SIGSTOP and SIGCONT at a pause", {"-L"}, Stop::sigstop},
        {"started in the background, at a pause", {"-L"}, Stop::background},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.what);
        bool prompt = c.arguments[0] == "-R";
        TempFolder folder;
        folder.write("abc", "A");
        PtyOptions options = silentIn(folder.path());
        options.stoppable = c.stop != Stop::background;
        options.inBackground = c.stop == Stop::background;
        PtySession session(c.arguments, options);
        std::string typed;
        if (c.stop == Stop::background) {
            // Its shell has brought it to the foreground, and it has drawn its line again.
            ASSERT_TRUE(session.waitFor(prompt ? kNamePrompt : "(more)\r\n"));
        } else {
            if (prompt) {
                ASSERT_TRUE(session.waitUntilReading());
                session.type("ab");
                typed = "ab";
                ASSERT_TRUE(session.waitFor("ab"));
            } else {
                ASSERT_TRUE(session.waitFor("(more)\r\n"));
            }
            ASSERT_TRUE(session.waitUntilReading());
            if (c.stop == Stop::ctrlZ)
                session.type("\x1a");
            else
                session.sendSignal(c.stop == Stop::sigstop ? SIGSTOP : SIGTSTP);
            ASSERT_TRUE(session.waitUntilStopped());
            // SIGSTOP leaves no time to give the settings back.
            if (c.stop != Stop::sigstop) {
                EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
            }
            session.sendSignal(SIGCONT);
        }
        ASSERT_TRUE(session.waitFor(prompt ? kNamePrompt + typed : "(more)\r\n"));
        ASSERT_TRUE(session.waitUntilReading());
        EXPECT_EQ(session.settings().c_lflag & (ICANON | ECHO), 0u) << "not in raw mode again";
        if (prompt) {
            session.type(typed.empty() ? "abc\r" : "c\r");
            ASSERT_TRUE(session.waitFor(kSpeedPrompt));
            ASSERT_TRUE(session.waitUntilReading());
            session.type("\r");
        } else {
            // One key, no Enter, ends each pause.
            session.type("k");
            for (int pause = 2; pause <= 4; ++pause) {
                ASSERT_TRUE(session.waitFor("(more)\r\n")) << "pause " << pause;
                ASSERT_TRUE(session.waitUntilReading()) << "pause " << pause;
                session.type("k");
            }
        }
        PtyEnding ending = session.waitForEnd();
        EXPECT_EQ(ending.status, 0) << "signal " << ending.signal;
        if (prompt) {
            EXPECT_EQ(session.output().find("does not exist"), std::string::npos);
        } else {
            EXPECT_EQ(session.output(), listingDrawnAgainAtFirstPause());
        }
        EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
    }
}

struct SuspendKeyCase {
    const char* what;
    void (*userSettings)(termios&);
    std::string key;
    bool stops;
};

// The editor's terminal is raw, so it stops at the key the user's own settings name, and
// only where those settings would have stopped there; elsewhere the key is ignored like
// any other control key and the answer goes on without it.
TEST(JobControl, TheSuspendKeyFollowsTheUsersSettings)
{
    const SuspendKeyCase cases[] = {
        {"susp undef", [](termios& t) { t.c_cc[VSUSP] = _POSIX_VDISABLE; }, "\x1a", false},
        {"-isig", [](termios& t) { t.c_lflag &= ~static_cast<tcflag_t>(ISIG); }, "\x1a", false},
        {"susp ^Y, Ctrl+Z typed", [](termios& t) { t.c_cc[VSUSP] = 0x19; }, "\x1a", false},
        {"susp ^Y, Ctrl+Y typed", [](termios& t) { t.c_cc[VSUSP] = 0x19; }, "\x19", true},
    };
    for (const SuspendKeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.write("abc", "A");
        PtyOptions options = silentIn(folder.path());
        options.stoppable = true;
        options.userSettings = c.userSettings;
        PtySession session({"-R"}, options);
        ASSERT_TRUE(session.waitUntilReading());
        session.type("ab");
        ASSERT_TRUE(session.waitFor("ab"));
        ASSERT_TRUE(session.waitUntilReading());
        session.type(c.key);
        if (c.stops) {
            ASSERT_TRUE(session.waitUntilStopped());
            EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
            session.sendSignal(SIGCONT);
            ASSERT_TRUE(session.waitFor(kNamePrompt + "ab"));
        }
        ASSERT_TRUE(session.waitUntilReading());
        session.type("c\r");
        ASSERT_TRUE(session.waitFor(kSpeedPrompt));
        ASSERT_TRUE(session.waitUntilReading());
        session.type("\r");
        PtyEnding ending = session.waitForEnd();
        EXPECT_EQ(ending.status, 0) << "signal " << ending.signal;
        // The answer was abc, not the key with it.
        EXPECT_EQ(session.output().find("does not exist"), std::string::npos);
        EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
    }
}

// Terminals that cannot take the console's ECMA-48 sequences get none: a line end for the
// clear screen, no colours.
TEST(DumbTerminal, UsageScreenWithoutSequences)
{
    const std::optional<std::string> terms[] = {std::nullopt, "", "dumb", "vt52",
                                                "no-such-terminal"};
    for (const std::optional<std::string>& term : terms) {
        SCOPED_TRACE(term ? "TERM=" + *term : "TERM unset");
        PtyOptions options;
        options.env["TERM"] = term;
        PtySession session({}, options);
        EXPECT_EQ(session.waitForEnd().status, 0);
        EXPECT_EQ(session.output(), "\r\nKlaxmoor\r\n" + usageBody());
    }
}

struct DumbPromptCase {
    const char* what;
    std::vector<std::string> keys; // typed in turn, each once the program waits for them
    std::string shownEnd;          // how the output ends
};

// The prompts read a line that the terminal edits and echoes itself; the answer keeps its
// first 255 bytes, and Ctrl+C is *Break* as at the editor. a.raw and a name of 255 a's are
// the sound files there.
TEST(DumbTerminal, PromptsReadTheTerminalsOwnLines)
{
    const std::string speed = kSpeedPrompt;
    const DumbPromptCase cases[] = {
        {"a sound plays",
         {"junk\x15"
          "a.raw\r",
          "3\r"},
         speed + "3\r\n"},
        {"a long answer keeps 255 bytes", {std::string(300, 'a') + "\r", "\r"}, speed + "\r\n"},
        {"Ctrl+C is *Break*", {"ab\x03", "k"}, "\r\n*Break*\r\nHit any key to return to system\r\n"},
    };
    for (const DumbPromptCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.write("a.raw", "A");
        folder.write(std::string(255, 'a'), "A");
        PtyOptions options = silentIn(folder.path());
        options.env["TERM"] = "dumb";
        PtySession session({"-R"}, options);
        ASSERT_TRUE(session.typeInTurn(c.keys)) << session.output();
        PtyEnding ending = session.waitForEnd();
        EXPECT_EQ(ending.status, 0) << "signal " << ending.signal;
        const std::string& shown = session.output();
        EXPECT_TRUE(shown.starts_with(kNamePrompt)) << shown;
        EXPECT_TRUE(shown.ends_with(c.shownEnd)) << shown;
        EXPECT_EQ(shown.find('\x1b'), std::string::npos);
        EXPECT_EQ(shown.find("does not exist"), std::string::npos);
        EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
    }
}

struct DumbStopCase {
    const char* what;
    Stop stop;
    std::string typedBefore; // keys typed at the prompt before the stop
    std::string typedAfter;  // and after fg, Enter with them
    std::string shown;       // the output up to the speed prompt
};

// Where the terminal edits the line itself, fg draws the prompt again as it draws the
// editor's row and the pause's line. The suspend key makes the terminal drop a half-typed
// line; a stop sent from outside leaves it in the terminal, to end with the keys after fg.
TEST(DumbTerminal, APromptIsDrawnAgainAfterAStop)
{
    const std::string again = "\r" + kNamePrompt;
    const DumbStopCase cases[] = {
        {"SIGTSTP", Stop::sigtstp, "ab", "c\r", kNamePrompt + "ab" + again + "c\r\n"},
        {"SIGSTOP and SIGCONT", Stop::sigstop, "ab", "c\r", kNamePrompt + "ab" + again + "c\r\n"},
        {"started in the background", Stop::background, "", "abc\r",
         kNamePrompt + again + "abc\r\n"},
        {"the suspend key, after a start in the background", Stop::ctrlZ, "xy", "abc\r",
         kNamePrompt + again + "xy^Z" + again + "abc\r\n"},
    };
    for (const DumbStopCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.write("abc", "A");
        PtyOptions options = silentIn(folder.path());
        options.env["TERM"] = "dumb";
        // Only a shell's job has the terminal's suspend key; the shell brings it back itself.
        options.inBackground = c.stop == Stop::background || c.stop == Stop::ctrlZ;
        options.stoppable = !options.inBackground;
        PtySession session({"-R"}, options);
        if (options.inBackground) {
            ASSERT_TRUE(session.waitFor(again));
            ASSERT_TRUE(session.waitUntilReading());
        }
        if (c.stop == Stop::ctrlZ) {
            // The echo first: the suspend key also drops output the terminal still holds.
            session.type(c.typedBefore);
            ASSERT_TRUE(session.waitFor(c.typedBefore));
            session.type("\x1a");
            ASSERT_TRUE(session.waitFor(again));
        } else if (!options.inBackground) {
            ASSERT_TRUE(session.waitUntilReading());
            session.type(c.typedBefore);
            // Echoed by the terminal, which holds them until Enter: nothing has read them.
            ASSERT_TRUE(session.waitFor(c.typedBefore));
            session.sendSignal(c.stop == Stop::sigstop ? SIGSTOP : SIGTSTP);
            ASSERT_TRUE(session.waitUntilStopped());
            session.sendSignal(SIGCONT);
            ASSERT_TRUE(session.waitFor(again));
        }
        ASSERT_TRUE(session.waitUntilReading());
        session.type(c.typedAfter);
        ASSERT_TRUE(session.waitFor(kSpeedPrompt));
        ASSERT_TRUE(session.waitUntilReading());
        session.type("\r");
        PtyEnding ending = session.waitForEnd();
        EXPECT_EQ(ending.status, 0) << "signal " << ending.signal;
        const std::string& shown = session.output();
        EXPECT_TRUE(shown.starts_with(c.shown + kSpeedPrompt)) << shown;
        // The answer was abc, the dropped keys not with it.
        EXPECT_EQ(shown.find("does not exist"), std::string::npos) << shown;
        EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
    }
}

} // namespace
