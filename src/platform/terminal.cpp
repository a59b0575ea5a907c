#include "platform/terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/signal_cleanup.h"

namespace {

// The settings to put back; kept where a signal handler can reach them.
struct termios savedSettings;
volatile int savedFd = -1;

void restoreFromSignal()
{
    if (savedFd >= 0)
        tcsetattr(savedFd, TCSAFLUSH, &savedSettings);
}

// A key's escape sequence arrives in one burst; a lone ESC is followed by silence.
constexpr int kEscapeGapMs = 30;

bool byteArrivesSoon(int fd)
{
    pollfd waiting{fd, POLLIN, 0};
    return poll(&waiting, 1, kEscapeGapMs) > 0 && (waiting.revents & POLLIN) != 0;
}

} // namespace

bool isTerminal(int fd)
{
    return isatty(fd) == 1;
}

RawMode::RawMode(int fd, bool keep_signals) : fd_(fd)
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
    savedFd = fd;
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);  // Enter arrives as CR, not translated
    raw.c_iflag &= ~static_cast<tcflag_t>(INLCR);  // nor LF turned into CR
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON);   // Ctrl+S and Ctrl+Q are keys
    raw.c_iflag &= ~static_cast<tcflag_t>(ISTRIP); // keep the eighth bit
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON); // bytes as they are typed, no line buffer
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO);   // the program echoes, or nothing does
    raw.c_lflag &= ~static_cast<tcflag_t>(IEXTEN); // Ctrl+V is a key
    if (!keep_signals)
        raw.c_lflag &= ~static_cast<tcflag_t>(ISIG); // Ctrl+C, Ctrl+\ and Ctrl+Z arrive as bytes
    // Only Ctrl+C may signal: Ctrl+\ (SIGQUIT) would leave the terminal raw behind a core
    // dump, Ctrl+Z (SIGTSTP) would leave it raw at the shell; here they are keys.
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VMIN] = 1; // a read returns after one byte
    raw.c_cc[VTIME] = 0;
    // Output processing (OPOST) stays on, so a line end still returns the carriage.
    active_ = tcsetattr(fd, TCSANOW, &raw) == 0;
}

RawMode::~RawMode()
{
    if (active_)
        tcsetattr(fd_, TCSANOW, &savedSettings);
    savedFd = -1;
}

int readTerminalByte(int fd)
{
    for (;;) {
        unsigned char byte = 0;
        ssize_t got = read(fd, &byte, 1);
        if (got == 1)
            return byte;
        if (got < 0 && errno == EINTR)
            continue;
        return -1;
    }
}

EscapeTail readEscapeTail(int fd)
{
    EscapeTail tail;
    if (!byteArrivesSoon(fd))
        return tail;
    int next = readTerminalByte(fd);
    if (next != '[' && next != 'O')
        return tail; // ESC and a key: Alt with that key
    tail.introducer = static_cast<char>(next);
    // CSI: parameter and intermediate bytes, then a final byte from '@' to '~' (ECMA-48);
    // SS3: the final byte at once. All of them count, or F5 (ESC [ 1 5 ~) reads as ESC [ 1 ~.
    while (byteArrivesSoon(fd)) {
        int byte = readTerminalByte(fd);
        if (byte < 0)
            break;
        if (byte >= '@' && byte <= '~') {
            tail.finalByte = static_cast<char>(byte);
            break;
        }
        tail.parameters += static_cast<char>(byte);
    }
    return tail;
}

void discardTypeAhead(int fd)
{
    tcflush(fd, TCIFLUSH);
}
