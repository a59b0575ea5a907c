#include "platform/console/console_device.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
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

#include "support/drained.h"
#include "support/scoped_env.h"

namespace {

// A pseudo-terminal for the console in this process; what reached it is read at the master.
class Screen {
public:
    Screen()
    {
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // The colours follow the screen being a terminal that takes them, unless NO_COLOR
        // says otherwise.
        env_.set("NO_COLOR", std::nullopt);
        env_.set("TERM", "xterm-256color");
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

// A child colours the screen, closes its console first when console_gone, and dies of
// SIGTERM; what reached the screen is left in screen.
void colourThenDie(Screen& screen, bool console_gone)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::optional<TerminalConsole> console(std::in_place);
        console->open(screen.slave(), screen.slave());
        console->colours(14, 9);
        console->flush();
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

TEST(ConsoleOnTerminal, ColoursAreBackToDefaultWhenKilled)
{
    Screen screen;
    ASSERT_NO_FATAL_FAILURE(colourThenDie(screen, false));
    EXPECT_EQ(screen.shown(), "\x1b[0;93;44m\x1b[0m");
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
