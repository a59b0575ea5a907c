#include "platform/console/console_device.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/child_process.h"
#include "support/drained.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"

namespace {

// A pseudo-terminal for the console in this process; what reached it is read at the master.
class Screen {
public:
    explicit Screen(const char* term = "xterm-256color")
    {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // The colours follow the screen being a terminal that takes them, unless NO_COLOR
        // says otherwise.
        env_.set("NO_COLOR", std::nullopt);
        env_.set("TERM", term);
    }
    ~Screen()
    {
        close(master_);
        close(slave_);
    }
    int slave() const { return slave_; }
    // The terminal goes away: writes to the slave fail with EIO from now on.
    void hangUp()
    {
        close(master_);
        master_ = -1;
    }
    std::string shown() const { return drained(master_); }
    // Keys typed on the terminal's keyboard.
    void type(const std::string& keys) const
    {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

private:
    ScopedEnv env_;
    int master_ = -1;
    int slave_ = -1;
};

struct ColourCase {
    int foreground;
    int background;
    const char* sgr;
};

TEST(ConsoleOnTerminal, PaletteToAnsi)
{
    const ColourCase cases[] = {
        {7, 0, "\x1b[0m"},          {14, 9, "\x1b[0;93;44m"},   {0, 0, "\x1b[0;30;40m"},
        {1, 0, "\x1b[0;34;40m"},    {2, 0, "\x1b[0;32;40m"},    {3, 0, "\x1b[0;36;40m"},
        {4, 0, "\x1b[0;31;40m"},    {5, 0, "\x1b[0;35;40m"},    {6, 0, "\x1b[0;33;40m"},
        {8, 0, "\x1b[0;90;40m"},    {9, 0, "\x1b[0;94;40m"},    {12, 0, "\x1b[0;91;40m"},
        {15, 0, "\x1b[0;97;40m"},   {16, 0, "\x1b[0;5;30;40m"}, {23, 0, "\x1b[0;5;37;40m"},
        {31, 4, "\x1b[0;5;97;41m"}, {7, 1, "\x1b[0;37;44m"},    {0, 7, "\x1b[0;30;47m"},
        {7, 8, "\x1b[0;37;40m"},    {0, 15, "\x1b[0;30;47m"},   {0, 12, "\x1b[0;30;41m"},
    };
    for (const ColourCase& c : cases) {
        Screen screen;
        TerminalConsole console;
        console.open(screen.slave(), screen.slave());
        EXPECT_TRUE(console.colours(c.foreground, c.background).ok());
        EXPECT_TRUE(console.flush().ok());
        EXPECT_EQ(screen.shown(), c.sgr) << c.foreground << " on " << c.background;
        console.close();
    }
}

struct EndingCase {
    std::vector<std::pair<int, int>> colours;
    const char* shown;
};

TEST(ConsoleOnTerminal, ColoursAreBackToDefaultAtClose)
{
    const EndingCase cases[] = {
        {{{14, 9}}, "\x1b[0;93;44mx\x1b[0m"},
        {{{14, 9}, {7, 0}}, "\x1b[0;93;44m\x1b[0mx"},
        {{{7, 8}}, "\x1b[0;37;40mx\x1b[0m"},
        {{}, "x"},
    };
    for (const EndingCase& c : cases) {
        Screen screen;
        TerminalConsole console;
        console.open(screen.slave(), screen.slave());
        for (auto [foreground, background] : c.colours)
            console.colours(foreground, background);
        console.write("x");
        EXPECT_TRUE(console.close().ok());
        EXPECT_EQ(screen.shown(), c.shown) << c.colours.size() << " colour changes";
    }
}

// The reset is the program's very last write: a screen that has gone by then is reported
// like any lost output, not thrown past the end.
TEST(ConsoleOnTerminal, AResetTheScreenRefusesIsReported)
{
    Screen screen;
    TerminalConsole console;
    console.open(screen.slave(), screen.slave());
    console.colours(14, 9);
    console.flush();
    screen.hangUp();
    Status closed;
    EXPECT_NO_THROW(closed = console.close());
    EXPECT_EQ(closed.systemErrno(), EIO);
}

// A child colours the screen, closes its console first when console_gone, asks for the
// default colours without flushing them when reset_waiting, and dies of SIGTERM; what reached
// the screen is left in screen.
void colourThenDie(Screen& screen, bool console_gone, bool reset_waiting = false)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::optional<TerminalConsole> console(std::in_place);
        console->open(screen.slave(), screen.slave());
        console->colours(14, 9);
        console->flush();
        if (reset_waiting)
            console->colours(7, 0);
        if (console_gone)
            console.reset();
        raise(SIGTERM);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// A handler goes in only when there is something for it to finish: the colours' reset once a
// colour has gone to a terminal, so that a run in a pipe, or one before any colour, takes
// over no signal.
TEST(ConsoleOnTerminal, TheColoursResetIsOwedOnlyOnceAColourIsShown)
{
    if (caughtHere(SIGTERM))
        GTEST_SKIP() << "an earlier test in this process put the signal handlers in; run this "
                        "test alone, as ctest does, to see when they go in";
    struct OwedCase {
        const char* what;
        bool terminal; // else a pipe
        bool coloured;
        bool handled; // SIGTERM caught afterwards
    };
    const OwedCase cases[] = {
        {"a pipe, coloured", false, true, false},
        {"a terminal, no colour yet", true, false, false},
        {"a terminal, coloured", true, true, true},
    };
    for (const OwedCase& c : cases) {
        SCOPED_TRACE(c.what);
        Screen screen;
        int pipe_ends[2];
        ASSERT_EQ(pipe(pipe_ends), 0);
        const int out = c.terminal ? screen.slave() : pipe_ends[1];
        ChildResult child = runInChild([&c, out] {
            TerminalConsole console;
            console.open(out, out);
            if (c.coloured)
                console.colours(14, 9);
            console.write("x");
            console.flush();
            struct sigaction now {};
            sigaction(SIGTERM, nullptr, &now);
            return now.sa_handler == SIG_DFL ? 0 : 1;
        });
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        ASSERT_TRUE(WIFEXITED(child.wait_status));
        EXPECT_EQ(WEXITSTATUS(child.wait_status), c.handled ? 1 : 0);
    }
}

TEST(ConsoleOnTerminal, ColoursAreBackToDefaultWhenKilled)
{
    Screen screen;
    ASSERT_NO_FATAL_FAILURE(colourThenDie(screen, false));
    EXPECT_EQ(screen.shown(), "\x1b[0;93;44m\x1b[0m");
}

// A reset asked for but not yet flushed has not reached the terminal: it is still owed.
TEST(ConsoleOnTerminal, ColoursAreBackToDefaultWhenKilledBeforeTheirResetIsFlushed)
{
    Screen screen;
    ASSERT_NO_FATAL_FAILURE(colourThenDie(screen, false, true));
    EXPECT_EQ(screen.shown(), "\x1b[0;93;44m\x1b[0m");
}

// Where the terminal's own codes set the colours, its sgr0 puts them back.
TEST(ConsoleOnTerminal, ATerminalsOwnResetPutsItsColoursBackWhenKilled)
{
    Screen screen("linux");
    ASSERT_NO_FATAL_FAILURE(colourThenDie(screen, false));
    EXPECT_EQ(screen.shown(), "\x1b[m\x0f\x1b[1m\x1b[33m\x1b[44m\x1b[m\x0f");
}

// Terminals of the system's database, and made-up ones compiled into a folder of the test's
// own: how far the entry lets the palette go.
const char kMadeUpTerminals[] = R"(padded|colour codes with delays,
	colors#8, pairs#64, cup=\E[%i%p1%d;%p2%dH, setaf=\E[3%p1%dm$<2>,
	setab=\E[4%p1%dm$<5*/>, sgr0=\E[m$<2>, bold=\E[1m,
no-bold-with-colours|bold and blink not shown beside colours,
	colors#8, pairs#64, ncv#40, cup=\E[%i%p1%d;%p2%dH, setaf=\E[3%p1%dm,
	setab=\E[4%p1%dm, sgr0=\E[m, bold=\E[1m, blink=\E[5m,
colours-only-reset|op but no sgr0,
	colors#8, pairs#64, cup=\E[%i%p1%d;%p2%dH, setaf=\E[3%p1%dm,
	setab=\E[4%p1%dm, op=\E[39;49m, bold=\E[1m,
sixteen-own-codes|16 colours whose codes are more than an SGR,
	colors#16, pairs#256, cup=\E[%i%p1%d;%p2%dH,
	setaf=\E(B\E[%?%p1%{8}%<%t3%p1%d%e9%p1%{8}%-%d%;m, setab=\E(B\E[4%p1%dm,
	sgr0=\E[m, bold=\E[1m,
four-colours|too few colours,
	colors#4, pairs#16, cup=\E[%i%p1%d;%p2%dH, setaf=\E[3%p1%dm,
	setab=\E[4%p1%dm, sgr0=\E[m,
no-setab|no background colours,
	colors#8, pairs#64, cup=\E[%i%p1%d;%p2%dH, setaf=\E[3%p1%dm, sgr0=\E[m,
)";

// Compiles kMadeUpTerminals with tic into folder's terminfo/; false where tic failed.
bool compileMadeUpTerminals(const TempFolder& folder)
{
    folder.write("made-up.src", kMadeUpTerminals);
    const std::string source = folder.file("made-up.src");
    const std::string database = folder.file("terminfo");
    ChildResult tic = runInChild([&] {
        execlp("tic", "tic", "-o", database.c_str(), source.c_str(), static_cast<char*>(nullptr));
        return 127;
    });
    return WIFEXITED(tic.wait_status) && WEXITSTATUS(tic.wait_status) == 0;
}

struct TerminalColoursCase {
    const char* term;
    std::vector<std::pair<int, int>> colours;
    const char* shown; // with an x written after the colours, up to the close
};

TEST(ConsoleOnTerminal, ColoursFollowTheTerminalsEntry)
{
    TempFolder folder;
    ASSERT_TRUE(compileMadeUpTerminals(folder));
    ScopedEnv env;
    env.set("TERMINFO", folder.file("terminfo"));
    const TerminalColoursCase cases[] = {
        // No colours in the entry: nothing, however bright or blinking.
        {"vt100", {{14, 9}, {31, 4}}, "x"},
        {"xterm-mono", {{14, 9}, {7, 0}}, "x"},
        {"four-colours", {{14, 9}}, "x"},
        {"no-setab", {{14, 9}}, "x"},
        // Eight: sgr0, then bold for a bright colour, blink, and the nearest pair.
        {"linux", {{14, 9}}, "\x1b[m\x0f\x1b[1m\x1b[33m\x1b[44mx\x1b[m\x0f"},
        {"linux", {{14, 9}, {7, 0}}, "\x1b[m\x0f\x1b[1m\x1b[33m\x1b[44m\x1b[m\x0fx"},
        {"linux", {{6, 0}}, "\x1b[m\x0f\x1b[33m\x1b[40mx\x1b[m\x0f"},
        {"linux", {{9, 12}}, "\x1b[m\x0f\x1b[1m\x1b[34m\x1b[41mx\x1b[m\x0f"},
        {"linux", {{31, 4}}, "\x1b[m\x0f\x1b[5m\x1b[1m\x1b[37m\x1b[41mx\x1b[m\x0f"},
        {"linux",
         {{14, 9}, {2, 0}},
         "\x1b[m\x0f\x1b[1m\x1b[33m\x1b[44m\x1b[m\x0f\x1b[32m\x1b[40mx\x1b[m\x0f"},
        {"xterm", {{14, 9}}, "\x1b(B\x1b[m\x1b[1m\x1b[33m\x1b[44mx\x1b(B\x1b[m"},
        {"padded", {{14, 9}}, "\x1b[m\x1b[1m\x1b[33m\x1b[44mx\x1b[m"},
        {"no-bold-with-colours", {{30, 1}}, "\x1b[m\x1b[33m\x1b[44mx\x1b[m"},
        {"colours-only-reset", {{14, 9}}, "\x1b[39;49m\x1b[33m\x1b[44mx\x1b[39;49m"},
        // Sixteen or more: the bright colour itself, its SGRs joined where they are lone.
        {"sixteen-own-codes", {{14, 9}}, "\x1b[m\x1b(B\x1b[93m\x1b(B\x1b[44mx\x1b[m"},
        {"xterm-256color", {{14, 9}}, "\x1b[0;93;44mx\x1b[0m"},
        {"xterm-256color", {{31, 4}}, "\x1b[0;5;97;41mx\x1b[0m"},
        {"rxvt-unicode-256color", {{14, 9}}, "\x1b[0;38;5;11;48;5;4mx\x1b[0m"},
    };
    for (const TerminalColoursCase& c : cases) {
        SCOPED_TRACE(std::string("TERM=") + c.term + ", " + std::to_string(c.colours.size())
                     + " colour changes");
        Screen screen(c.term);
        TerminalConsole console;
        console.open(screen.slave(), screen.slave());
        for (auto [foreground, background] : c.colours)
            EXPECT_TRUE(console.colours(foreground, background).ok());
        console.write("x");
        EXPECT_TRUE(console.close().ok());
        EXPECT_EQ(testing::PrintToString(screen.shown()), testing::PrintToString(c.shown));
    }
}

// A colour code takes no room on the row: the answer after a coloured prompt of 79 columns
// meets the row's end where it does after a plain one, xterm's sgr0 (ESC ( B ESC [ m)
// included.
TEST(ConsoleOnTerminal, AColourCodeTakesNoRoomBeforeAnAnswer)
{
    auto answered = [](const std::optional<std::string>& no_colour) {
        Screen screen("xterm");
        ScopedEnv env;
        env.set("NO_COLOR", no_colour);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        ioctl(screen.slave(), TIOCSWINSZ, &size);
        // Raw already, so that the keys typed before the read are neither echoed nor changed.
        termios raw{};
        tcgetattr(screen.slave(), &raw);
        cfmakeraw(&raw);
        tcsetattr(screen.slave(), TCSANOW, &raw);
        screen.type("abc\r");
        TerminalConsole console;
        console.open(screen.slave(), screen.slave());
        console.colours(14, 9);
        console.write(std::string(79, 'p'));
        console.colours(7, 0);
        AnswerLine line;
        EXPECT_TRUE(console.readLine(255, line).ok());
        EXPECT_EQ(line.text, "abc");
        console.close();
        return screen.shown();
    };
    const std::string plain = answered("1");
    const std::string coloured = answered(std::nullopt);
    const std::string title = "\x1b(B\x1b[m\x1b[1m\x1b[33m\x1b[44m";
    const std::string reset = "\x1b(B\x1b[m";
    ASSERT_TRUE(plain.starts_with(std::string(79, 'p')));
    EXPECT_EQ(testing::PrintToString(coloured),
              testing::PrintToString(title + std::string(79, 'p') + reset + plain.substr(79)));
}

} // namespace

namespace {

// A screen that refuses a write has lost the output: the refusal is said once, with its
// error, and nothing more is written or refused after it, the close included.
TEST(ConsoleOnAFullDisk, ARefusalIsSaidOnceAndNothingFollows)
{
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    TerminalConsole console;
    console.open(full, full);
    // Under the 8 KiB that make a flush, a write only gathers.
    EXPECT_TRUE(console.write("x").ok());
    EXPECT_EQ(console.flush().systemErrno(), ENOSPC);
    EXPECT_TRUE(console.write(std::string(9000, 'x')).ok());
    EXPECT_TRUE(console.flush().ok());
    EXPECT_TRUE(console.close().ok());
    close(full);

    int again = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(again, 0);
    TerminalConsole gathered;
    gathered.open(again, again);
    EXPECT_EQ(gathered.write(std::string(9000, 'x')).systemErrno(), ENOSPC);
    close(again);
}

// A console that has gone takes its colour reset back: a fatal signal after it writes nothing
// to the screen it had.
TEST(ConsoleOnTerminal, AConsoleThatHasGoneResetsNothingWhenKilled)
{
    Screen screen;
    ASSERT_NO_FATAL_FAILURE(colourThenDie(screen, true));
    EXPECT_EQ(screen.shown(), "\x1b[0;93;44m");
}

} // namespace
