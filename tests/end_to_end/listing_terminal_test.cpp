#include <signal.h>
#include <termios.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/run_program.h"

namespace {

constexpr int kPauses = 4;
constexpr char kMore[] = "(more)\r\n";

// The listing as a terminal shows it up to and with its pause line (1 to 4), or all of it
// (5): the golden file cut after its pause lines.
std::string shownUpTo(int pause)
{
    const std::string listing = goldenFile("listing.txt");
    std::size_t cut = 0;
    for (int seen = 0; seen < pause; ++seen) {
        std::size_t at = listing.find("\n(more)\n", cut);
        if (at == std::string::npos)
            return shownOnTerminal(listing);
        cut = at + std::string_view("\n(more)\n").size();
    }
    return shownOnTerminal(std::string_view(listing).substr(0, cut));
}

// Lets the listing run through, one key per pause; each key ends exactly one pause.
void pageThrough(PtySession& session, const std::vector<std::string>& keys,
                 std::size_t echo_chars = 0)
{
    for (int pause = 1; pause <= kPauses; ++pause) {
        ASSERT_TRUE(session.waitFor(kMore)) << "pause " << pause;
        ASSERT_TRUE(session.waitUntilReading()) << "pause " << pause;
        // Still at this pause: nothing after its line, no key echoed.
        ASSERT_EQ(session.output().substr(echo_chars), shownUpTo(pause)) << "pause " << pause;
        session.type(keys[static_cast<std::size_t>(pause - 1)]);
    }
}

TEST(ListingOnTerminal, PagesEndCrLfAndEachPauseTakesOneKey)
{
    PtySession session({"-L"});
    // Ctrl+\, Ctrl+Q and Ctrl+S are keys here like any other; an arrow key's three bytes
    // are one key.
    ASSERT_NO_FATAL_FAILURE(pageThrough(session, {"\x1c", "\x11", "\x13", "\x1b[B"}));
    PtyEnding ending = session.waitForEnd();
    EXPECT_EQ(ending.status, 0);
    EXPECT_EQ(session.output(), shownUpTo(kPauses + 1));
    std::string shown = session.output();
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 112);
    // The last key's tail was taken with its ESC, not left for the shell.
    EXPECT_EQ(session.unreadInput(), "");
    EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
}

// Ctrl+Z stops the program only where the user's settings make it the suspend key and let
// it signal; elsewhere it ends a pause as any key does.
TEST(ListingOnTerminal, CtrlZIsAKeyWhereTheUsersSettingsDoNotSuspend)
{
    struct SettingsCase {
        const char* what;
        void (*userSettings)(termios&);
    };
    const SettingsCase cases[] = {
        {"susp undef", [](termios& t) { t.c_cc[VSUSP] = _POSIX_VDISABLE; }},
        {"-isig", [](termios& t) { t.c_lflag &= ~static_cast<tcflag_t>(ISIG); }},
        {"susp ^Y", [](termios& t) { t.c_cc[VSUSP] = 0x19; }},
    };
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.what);
        PtyOptions options;
        options.userSettings = c.userSettings;
        PtySession session({"-L"}, options);
        ASSERT_NO_FATAL_FAILURE(pageThrough(session, {"\x1a", "\x1a", "\x1a", "\x1a"}));
        EXPECT_EQ(session.waitForEnd().status, 0);
        EXPECT_EQ(session.output(), shownUpTo(kPauses + 1));
        EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
    }
}

// A parent that ignores SIGTSTP keeps the program from stopping: the suspend key stops
// nothing and, as the terminal's own line would have, takes itself away; the pause waits on
// in raw mode for a key.
TEST(ListingOnTerminal, TheSuspendKeyStopsNothingWhereTheParentIgnoresSigtstp)
{
    PtyOptions options;
    options.stoppable = true; // where a stop would take effect
    options.stopIgnored = true;
    PtySession session({"-L"}, options);
    ASSERT_TRUE(session.waitFor(kMore));
    ASSERT_TRUE(session.waitUntilReading());
    session.type("\x1a");
    ASSERT_TRUE(session.waitUntilReading()) << "stopped";
    EXPECT_EQ(session.output(), shownUpTo(1));
    EXPECT_EQ(session.settings().c_lflag & (ICANON | ECHO), 0u) << "not raw";
    // The same session with one key at each pause.
    session.type("k");
    for (int pause = 2; pause <= kPauses; ++pause) {
        ASSERT_TRUE(session.waitFor(kMore)) << "pause " << pause;
        ASSERT_TRUE(session.waitUntilReading()) << "pause " << pause;
        session.type("k");
    }
    EXPECT_EQ(session.waitForEnd().status, 0);
    EXPECT_EQ(session.output(), shownUpTo(kPauses + 1));
    EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
}

TEST(ListingOnTerminal, TypeAheadIsDiscarded)
{
    // Typed before the program ran: the terminal echoed it then, the pause must not take it.
    PtyOptions options;
    options.typedBeforeStart = "q";
    PtySession session({"-L"}, options);
    // The keys after the first of each burst arrive while the next page is written.
    ASSERT_NO_FATAL_FAILURE(pageThrough(session, {"k\x1b[Axyz", "k\r\r", "kk", "k"}, 1));
    EXPECT_EQ(session.waitForEnd().status, 0);
    EXPECT_EQ(session.output(), "q" + shownUpTo(kPauses + 1));
}

struct InterruptCase {
    const char* what;
    bool sent; // SIGINT sent from outside at the second pause, else Ctrl+C typed at each
    int status;
    int signal;
    int shownUpTo; // the pause whose line the output ends with, or kPauses + 1: all of it
};

// Ctrl+C at a pause is a key like any other, and the listing goes on to its end; a SIGINT
// sent from outside still ends the program there. Either way the terminal is put back.
TEST(ListingOnTerminal, CtrlCAtAPauseIsAKeyAndSigintStillEnds)
{
    const InterruptCase cases[] = {
        {"Ctrl+C typed", false, 0, 0, kPauses + 1},
        {"kill -INT", true, -1, SIGINT, 2},
    };
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.what);
        PtySession session({"-L"});
        if (c.sent) {
            ASSERT_TRUE(session.waitFor(kMore));
            ASSERT_TRUE(session.waitUntilReading());
            session.type(" ");
            ASSERT_TRUE(session.waitFor(kMore));
            ASSERT_TRUE(session.waitUntilReading());
            session.sendSignal(SIGINT);
        } else {
            ASSERT_NO_FATAL_FAILURE(pageThrough(session, {"\x03", "\x03", "\x03", "\x03"}));
        }
        PtyEnding ending = session.waitForEnd();
        EXPECT_EQ(ending.status, c.status);
        EXPECT_EQ(ending.signal, c.signal);
        EXPECT_EQ(session.output(), shownUpTo(c.shownUpTo));
        termios left = session.settings();
        EXPECT_NE(left.c_lflag & ECHO, 0u);
        EXPECT_NE(left.c_lflag & ICANON, 0u);
        EXPECT_TRUE(sameSettings(left, session.initialSettings()));
    }
}

} // namespace
