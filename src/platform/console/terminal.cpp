#include "platform/console/terminal.h"

// The settings this file changes and the signals it catches are listed in terminal.h.

#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/signal_cleanup.h"

namespace {

// The settings to put back, and the raw ones to enter again; kept where a signal handler
// can reach them. savedFd is set only once both are in place, and a handler that finds it
// below 0 touches neither.
struct termios savedSettings;
struct termios rawSettings;
std::atomic<int> savedFd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads savedFd");

volatile std::sig_atomic_t stoppedSince = 0;
volatile std::sig_atomic_t resizedSince = 0;

void restoreFromSignal(void*)
{
    if (int fd = savedFd; fd >= 0)
        tcsetattr(fd, TCSAFLUSH, &savedSettings);
}

void enterRawAgain()
{
    if (int fd = savedFd; fd >= 0)
        tcsetattr(fd, TCSANOW, &rawSettings);
}

void onContinue(int)
{
    int saved_errno = errno;
    // Whoever had the terminal meanwhile (the shell) left its own settings on it.
    enterRawAgain();
    stoppedSince = 1;
    errno = saved_errno;
}

void onStop(int signal_number)
{
    int saved_errno = errno;
    if (int fd = savedFd; fd >= 0)
        tcsetattr(fd, TCSANOW, &savedSettings);
    // Stop the way the signal stops a program that does not catch it; the handler goes
    // on from here at SIGCONT.
    struct sigaction ours {};
    sigaction(signal_number, nullptr, &ours);
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    sigprocmask(SIG_BLOCK, &just_this, nullptr);
    sigaction(signal_number, &ours, nullptr);
    // Also where no stop happened: a stop signal is dropped in an orphaned process group.
    enterRawAgain();
    stoppedSince = 1;
    errno = saved_errno;
}

void onResize(int)
{
    resizedSince = 1;
}

// The job-control handlers are in place while raw mode lasts, and then the ones before.
constexpr int kJobSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};
struct sigaction previousJobActions[3];
bool jobHandlersIn = false;

void installJobHandlers()
{
    for (std::size_t i = 0; i < 3; ++i) {
        sigaction(kJobSignals[i], nullptr, &previousJobActions[i]);
        // A stop the parent told us to ignore stays ignored.
        if (previousJobActions[i].sa_handler == SIG_IGN && kJobSignals[i] == SIGTSTP)
            continue;
        struct sigaction action {};
        action.sa_handler = kJobSignals[i] == SIGTSTP  ? onStop
                            : kJobSignals[i] == SIGCONT ? onContinue
                                                        : onResize;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a read waiting for a key returns, so the line can be drawn again.
        action.sa_flags = 0;
        sigaction(kJobSignals[i], &action, nullptr);
    }
    jobHandlersIn = true;
}

void removeJobHandlers()
{
    if (!jobHandlersIn)
        return;
    for (std::size_t i = 0; i < 3; ++i)
        sigaction(kJobSignals[i], &previousJobActions[i], nullptr);
    jobHandlersIn = false;
}

// Sets the terminal, again where a signal cut the call short: a run in the background is
// stopped by SIGTTOU inside the call, and the SIGCONT of fg then interrupts it.
bool setSettings(int fd, const struct termios& settings)
{
    int result;
    do {
        result = tcsetattr(fd, TCSANOW, &settings);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}


} // namespace

bool isTerminal(int fd)
{
    return isatty(fd) == 1;
}

RawMode::RawMode(int fd) : fd_(fd)
{
    struct termios raw {};
    if (tcgetattr(fd, &raw) != 0)
        return;
    static bool cleanupAdded = false;
    if (!cleanupAdded) {
        addSignalCleanup(restoreFromSignal);
        cleanupAdded = true;
    }
    savedSettings = raw;
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);  // Enter arrives as CR, not translated
    raw.c_iflag &= ~static_cast<tcflag_t>(INLCR);  // nor LF turned into CR
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);   // Ctrl+S and Ctrl+Q are keys
    raw.c_iflag &= ~static_cast<tcflag_t>(ISTRIP); // keep the eighth bit
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON); // bytes as they are typed, no line buffer
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);   // the program echoes, or nothing does
    raw.c_lflag &= ~static_cast<tcflag_t>(IEXTEN); // Ctrl+V is a key
    // Ctrl+C is a key at a pause and *Break* at a prompt, Ctrl+\ would end the program behind
    // a core dump, and the suspend key arrives as a byte that suspendAtKey turns into the stop.
    raw.c_lflag &= ~static_cast<tcflag_t>(ISIG); // Ctrl+C, Ctrl+\ and Ctrl+Z arrive as bytes
    raw.c_cc[VMIN] = 1; // a read returns after one byte
    raw.c_cc[VTIME] = 0;
    // Output processing (OPOST) stays on, so a line end still returns the carriage.
    rawSettings = raw;
    savedFd = fd;
    stoppedSince = 0;
    resizedSince = 0;
    installJobHandlers();
    active_ = setSettings(fd, raw);
}

RawMode::~RawMode()
{
    if (active_)
        setSettings(fd_, savedSettings);
    savedFd = -1;
    removeJobHandlers();
}

ScreenChange takeScreenChange()
{
    ScreenChange change = stoppedSince   ? ScreenChange::resumed
                          : resizedSince ? ScreenChange::resized
                                         : ScreenChange::none;
    stoppedSince = 0;
    resizedSince = 0;
    return change;
}

int readTerminalByte(int fd)
{
    for (;;) {
        unsigned char byte = 0;
        ssize_t got = read(fd, &byte, 1);
        if (got == 1)
            return byte;
        if (got < 0 && errno == EINTR) {
            if (stoppedSince || resizedSince)
                return kScreenChanged;
            continue;
        }
        return -1;
    }
}

void discardTypeAhead(int fd)
{
    while (tcflush(fd, TCIFLUSH) != 0 && errno == EINTR) {
    }
}

bool suspendAtKey(int byte)
{
    if (savedFd < 0)
        return false;
    const cc_t suspend = savedSettings.c_cc[VSUSP];
    if ((savedSettings.c_lflag & ISIG) == 0 || suspend == _POSIX_VDISABLE || byte != suspend)
        return false;
    raise(SIGTSTP);
    return true;
}
