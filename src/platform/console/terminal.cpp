#include "platform/console/terminal.h"

// The settings this file changes and the signals it has caught are listed in terminal.h.

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

// Puts the user's settings back when a fatal signal ends the program in raw mode.
void restoreFromSignal(void* context)
{
    auto* terminal = static_cast<RawTerminal*>(context);
    if (int fd = terminal->fd.load(); fd >= 0)
        tcsetattr(fd, TCSAFLUSH, &terminal->saved);
}

// Sets the terminal, again where a signal cut the call short: a run in the background is
// stopped by SIGTTOU inside the call, and the SIGCONT of fg then interrupts it.
Status setSettings(int fd, const struct termios& settings)
{
    int result;
    do {
        result = tcsetattr(fd, TCSANOW, &settings);
    } while (result != 0 && errno == EINTR);
    return result == 0 ? Status() : Status::systemError(errno);
}

} // namespace

bool isTerminal(int fd)
{
    return isatty(fd) == 1;
}

RawMode::RawMode(RawTerminal& terminal, int fd) : terminal_(terminal), fd_(fd)
{
    struct termios raw {};
    if (tcgetattr(fd, &raw) != 0) {
        entered_ = Status::systemError(errno);
        return;
    }
    terminal_.saved = raw;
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
    raw.c_cc[VMIN] = 1;                          // a read returns after one byte
    raw.c_cc[VTIME] = 0;
    // Output processing (OPOST) stays on, so a line end still returns the carriage.
    terminal_.raw = raw;
    terminal_.fd.store(fd);
    saved_ = true;
    addSignalCleanup(restoreFromSignal, &terminal_);
    installJobHandlers(terminal_);
    entered_ = setSettings(fd, raw);
}

RawMode::~RawMode()
{
    if (!saved_)
        return;
    if (entered_.ok())
        setSettings(fd_, terminal_.saved);
    removeJobHandlers();
    terminal_.fd.store(-1);
    removeSignalCleanup(restoreFromSignal, &terminal_);
}

TerminalRead readTerminalByte(int fd, unsigned char& byte)
{
    for (;;) {
        ssize_t got = read(fd, &byte, 1);
        if (got == 1)
            return TerminalRead::byte;
        if (got < 0 && errno == EINTR) {
            if (screenChangeWaiting())
                return TerminalRead::screenChanged;
            continue;
        }
        return TerminalRead::ended;
    }
}

void discardTypeAhead(int fd)
{
    while (tcflush(fd, TCIFLUSH) != 0 && errno == EINTR) {
    }
}

Suspend suspendAtKey(const RawTerminal& terminal, unsigned char byte)
{
    if (terminal.fd.load() < 0)
        return Suspend::notTheKey;
    const cc_t suspend = terminal.saved.c_cc[VSUSP];
    if ((terminal.saved.c_lflag & ISIG) == 0 || suspend == _POSIX_VDISABLE || byte != suspend)
        return Suspend::notTheKey;
    raise(SIGTSTP);
    return Suspend::stopped;
}
