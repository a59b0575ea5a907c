#include "platform/standard_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/terminal.h"

namespace {

// How much of a line one read may take: a pipe's whole default capacity.
constexpr std::size_t kBlockBytes = 65536;

enum class Source {
    file,      // seekable: read ahead, then set the position back
    pipe,      // looked into with tee(2), then only the line is read
    terminal,  // canonical: the terminal itself never hands over more than one line
    byteWise,  // anything else: one byte a read
};

int inFd = 0;
Source source = Source::byteWise;
bool inputEnded = false;
int peekPipe[2] = {-1, -1};
char block[kBlockBytes];

Source sourceOf(int fd)
{
    struct stat status {};
    if (fstat(fd, &status) != 0)
        return Source::byteWise;
    if (S_ISREG(status.st_mode))
        return Source::file;
    if (S_ISFIFO(status.st_mode))
        return Source::pipe;
    struct termios settings {};
    if (tcgetattr(fd, &settings) == 0 && (settings.c_lflag & ICANON) != 0)
        return Source::terminal;
    return Source::byteWise;
}

// Waits until a non-blocking standard input has something (or its end) to read.
void awaitReadable()
{
    pollfd waiting{inFd, POLLIN, 0};
    poll(&waiting, 1, -1);
}

struct Taken {
    std::size_t bytes = 0; // in block; 0 at the end of input
    bool interrupted = false;
};

// One read of standard input into block, retried as the system asks; -1 at an error.
ssize_t readOnce(std::size_t count, const std::optional<BreakCatch>& breaks, bool& interrupted)
{
    for (;;) {
        if (breaks && breaks->caught()) {
            interrupted = true;
            return 0;
        }
        ssize_t got = read(inFd, block, count);
        if (got >= 0)
            return got;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            awaitReadable();
        else if (errno != EINTR)
            return -1;
    }
}

std::size_t lineEndIn(std::size_t bytes)
{
    const void* end = std::memchr(block, '\n', bytes);
    return end == nullptr ? bytes : static_cast<std::size_t>(static_cast<const char*>(end) - block) + 1;
}

// Copies up to count bytes of the pipe into block without taking them; -1 where the
// pipe cannot be looked into, 0 at its end.
ssize_t peekPipeInput(std::size_t count)
{
    if (peekPipe[0] < 0 && pipe2(peekPipe, O_CLOEXEC) != 0)
        return -1;
    for (;;) {
        ssize_t copied = tee(inFd, peekPipe[1], count, 0);
        if (copied > 0) {
            ssize_t got = read(peekPipe[0], block, static_cast<std::size_t>(copied));
            return got == copied ? got : -1;
        }
        if (copied == 0)
            return 0;
        if (errno == EAGAIN)
            awaitReadable();
        else if (errno != EINTR)
            return -1;
    }
}

// Takes the next piece of the current line from standard input: never a byte beyond its
// line end.
Taken takePiece(const std::optional<BreakCatch>& breaks)
{
    Taken taken;
    if (inputEnded)
        return taken;
    ssize_t got = -1;
    switch (source) {
    case Source::file:
        got = readOnce(kBlockBytes, breaks, taken.interrupted);
        if (got > 0) {
            std::size_t used = lineEndIn(static_cast<std::size_t>(got));
            if (used < static_cast<std::size_t>(got))
                lseek(inFd, static_cast<off_t>(used) - got, SEEK_CUR);
            got = static_cast<ssize_t>(used);
        }
        break;
    case Source::pipe: {
        ssize_t seen = peekPipeInput(kBlockBytes);
        if (seen < 0) {
            // Not a pipe tee(2) can look into after all.
            source = Source::byteWise;
            return takePiece(breaks);
        }
        got = 0;
        if (seen > 0) {
            std::size_t used = lineEndIn(static_cast<std::size_t>(seen));
            // The same bytes again, this time taken: the peek showed they are there.
            while (static_cast<std::size_t>(got) < used) {
                ssize_t more = read(inFd, block + got, used - static_cast<std::size_t>(got));
                if (more <= 0 && !(more < 0 && errno == EINTR))
                    break;
                got += more > 0 ? more : 0;
            }
        }
        break;
    }
    case Source::terminal:
        got = readOnce(kBlockBytes, breaks, taken.interrupted);
        break;
    case Source::byteWise:
        got = readOnce(1, breaks, taken.interrupted);
        break;
    }
    if (got <= 0) {
        if (!taken.interrupted)
            inputEnded = true;
        return taken;
    }
    taken.bytes = static_cast<std::size_t>(got);
    return taken;
}

} // namespace

void openStandardInput(int fd)
{
    inFd = fd;
    source = sourceOf(fd);
    inputEnded = false;
}

AnswerLine readInputLine(std::size_t max_bytes, bool with_break)
{
    std::optional<BreakCatch> breaks;
    if (with_break)
        breaks.emplace();
    AnswerLine line;
    line.text.reserve(max_bytes);
    std::size_t length = 0; // of the whole line, without its LF
    char last = 0;
    bool anything = false;
    for (;;) {
        Taken taken = takePiece(breaks);
        if (taken.interrupted) {
            line.end = LineEnd::interrupt;
            return line;
        }
        if (taken.bytes == 0) {
            if (!anything)
                line.end = LineEnd::endOfInput;
            break;
        }
        anything = true;
        bool ended = block[taken.bytes - 1] == '\n';
        std::size_t content = ended ? taken.bytes - 1 : taken.bytes;
        for (std::size_t i = 0; i < content; ++i) {
            if (line.text.size() < max_bytes)
                line.text += block[i];
            last = block[i];
        }
        length += content;
        if (ended)
            break;
    }
    // A line ended by CR LF counts as ended by LF; a CR beyond what is kept is gone anyway.
    if (last == '\r' && length <= max_bytes)
        line.text.pop_back();
    return line;
}

int readInputByte()
{
    if (inputEnded)
        return -1;
    bool interrupted = false;
    ssize_t got = readOnce(1, std::nullopt, interrupted);
    if (got <= 0) {
        inputEnded = true;
        return -1;
    }
    return static_cast<unsigned char>(block[0]);
}
