#include "platform/console/standard_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include "platform/console/utf8_text.h"

// Nothing is written and no terminal setting changed: a terminal's settings are only looked
// at (tcgetattr), and while a line is read with a break SIGINT and SIGCONT are caught
// (TerminalWatch).

namespace {

// How much of a line one read may take: a pipe's whole default capacity.
constexpr std::size_t kBlockBytes = 65536;

enum class Source {
    file,      // seekable: read ahead, then set the position back
    pipe,      // looked into with tee(2), then only the line is read
    terminal,  // canonical: the terminal itself never hands over more than one line
    messages,  // a datagram or sequenced-packet socket: each message taken whole
    byteWise,  // anything else: one byte a read
};

int inFd = 0;
Source source = Source::byteWise;
bool inputEnded = false;
// The errno of the read that ended the input, 0 where the input simply ran out.
int inputError = 0;
int peekPipe[2] = {-1, -1};
char block[kBlockBytes];
// The message last taken from a message socket, and how much of it is used; what is past
// a line end stays there for the next read.
std::string message;
std::size_t messageUsed = 0;
// Whether the locale's characters are UTF-8; asked only once a piped answer holds a byte
// of 0x80 or above, so that plain text never loads the locale.
std::optional<bool> utf8Input;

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
    int type = 0;
    socklen_t size = sizeof type;
    // A read of part of a message would throw the rest of it away.
    if (S_ISSOCK(status.st_mode) && getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0
        && (type == SOCK_DGRAM || type == SOCK_SEQPACKET))
        return Source::messages;
    return Source::byteWise;
}

// For as long as it lives, the signal does not do what it would but cuts a blocking read
// short, and caught() says so. A signal the parent ignores stays ignored.
template <int Signal>
class SignalCatch {
public:
    SignalCatch()
    {
        struct sigaction previous {};
        sigaction(Signal, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN)
            return;
        since = 0;
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: the read waiting for the line returns.
        action.sa_flags = 0;
        sigaction(Signal, &action, &previous_);
        installed_ = true;
    }
    ~SignalCatch()
    {
        if (installed_)
            sigaction(Signal, &previous_, nullptr);
    }
    SignalCatch(const SignalCatch&) = delete;
    SignalCatch& operator=(const SignalCatch&) = delete;

    bool caught() const { return installed_ && since != 0; }
    void clear() const { since = 0; }

private:
    static void onSignal(int) { since = 1; }

    inline static volatile std::sig_atomic_t since = 0;
    struct sigaction previous_ {};
    bool installed_ = false;
};

// SIGINT, Ctrl+C on a terminal in its own settings, gives *Break* instead of ending the
// program; ignored by the parent (a background job), Ctrl+C does not reach us at all.
using BreakCatch = SignalCatch<SIGINT>;
// SIGCONT, fg after a stop: the shell has written below the prompt, which is drawn again.
using ContinueCatch = SignalCatch<SIGCONT>;

// What cuts the wait for a terminal's own line short.
struct TerminalWatch {
    BreakCatch breaks;
    ContinueCatch continues;
};

// Why a read gave nothing: the input ended, or a signal of the watch cut the wait short.
enum class Cut { none, interrupt, resumed };

// The signal that has cut the wait short, if any; a resume counts once.
Cut cutOf(const std::optional<TerminalWatch>& watch)
{
    if (!watch)
        return Cut::none;
    if (watch->breaks.caught())
        return Cut::interrupt;
    if (watch->continues.caught()) {
        watch->continues.clear();
        return Cut::resumed;
    }
    return Cut::none;
}

// Waits until a non-blocking standard input has something (or its end) to read.
void awaitReadable()
{
    pollfd waiting{inFd, POLLIN, 0};
    poll(&waiting, 1, -1);
}

struct Taken {
    std::size_t bytes = 0; // in block; 0 at the end of input or where cut
    Cut cut = Cut::none;
};

// One read of standard input into block, retried as the system asks; -1 at an error.
ssize_t readOnce(std::size_t count, const std::optional<TerminalWatch>& watch, Cut& cut)
{
    for (;;) {
        if ((cut = cutOf(watch)) != Cut::none)
            return 0;
        ssize_t got = read(inFd, block, count);
        if (got >= 0)
            return got;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            awaitReadable();
        else if (errno != EINTR)
            return -1;
    }
}

// Takes the next message whole into message, whose size is looked at first so that no byte
// is cut off; it holds no more than the socket held. false at the end of input: an empty
// message, which is what a sequenced-packet socket also gives once its peer has gone (the
// kernel tells a datagram socket nothing when its peer closes, so an empty datagram is the
// one end it can carry). The empty message stays queued: the next command sees the end too.
bool takeMessage(const std::optional<TerminalWatch>& watch, Cut& cut)
{
    for (;;) {
        if ((cut = cutOf(watch)) != Cut::none)
            return false;
        ssize_t size = recv(inFd, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        if (size > 0) {
            message.resize(static_cast<std::size_t>(size));
            size = recv(inFd, message.data(), message.size(), 0);
        }
        if (size >= 0) {
            message.resize(static_cast<std::size_t>(size));
            messageUsed = 0;
            return size > 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            awaitReadable();
        else if (errno != EINTR) {
            inputError = errno;
            return false;
        }
    }
}

// Copies up to count bytes of the current message, not past its next line end, into block.
std::size_t pieceOfMessage(std::size_t count)
{
    const char* from = message.data() + messageUsed;
    count = std::min(count, message.size() - messageUsed);
    if (const void* end = std::memchr(from, '\n', count))
        count = static_cast<std::size_t>(static_cast<const char*>(end) - from) + 1;
    std::memcpy(block, from, count);
    messageUsed += count;
    return count;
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
Taken takePiece(const std::optional<TerminalWatch>& watch)
{
    Taken taken;
    if (inputEnded)
        return taken;
    ssize_t got = -1;
    switch (source) {
    case Source::file:
        got = readOnce(kBlockBytes, watch, taken.cut);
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
            return takePiece(watch);
        }
        got = 0;
        if (seen > 0) {
            std::size_t used = lineEndIn(static_cast<std::size_t>(seen));
            // The same bytes again, this time taken: the peek showed they are there.
            while (static_cast<std::size_t>(got) < used) {
                ssize_t more = read(inFd, block + got, used - static_cast<std::size_t>(got));
                if (more < 0 && errno != EINTR)
                    inputError = errno;
                if (more <= 0 && !(more < 0 && errno == EINTR))
                    break;
                got += more > 0 ? more : 0;
            }
        }
        break;
    }
    case Source::terminal:
        got = readOnce(kBlockBytes, watch, taken.cut);
        break;
    case Source::messages:
        got = 0;
        if (messageUsed < message.size() || takeMessage(watch, taken.cut))
            got = static_cast<ssize_t>(pieceOfMessage(kBlockBytes));
        break;
    case Source::byteWise:
        got = readOnce(1, watch, taken.cut);
        break;
    }
    if (got <= 0) {
        if (got < 0)
            inputError = errno;
        if (taken.cut == Cut::none)
            inputEnded = true;
        return taken;
    }
    taken.bytes = static_cast<std::size_t>(got);
    return taken;
}

// The answer as the line editor keeps it: each character whole, or not at all where it
// would pass the most bytes the answer may hold. A character is a byte, except in a UTF-8
// locale, where a sequence that is not one character counts byte by byte as the editor
// counts it.
class AnswerCap {
public:
    AnswerCap(std::string& text, std::size_t max_bytes) : text_(text), max_(max_bytes) {}

    void take(char byte)
    {
        const auto value = static_cast<unsigned char>(byte);
        if (!sequence_.empty()) {
            if ((value & 0xc0) == 0x80) {
                sequence_ += byte;
                if (sequence_.size() == length_)
                    endSequence();
                return;
            }
            endSequence(); // cut short by a byte that cannot go on with it
        }
        if (value >= 0x80 && utf8()) {
            length_ = sequenceLength(value);
            if (length_ > 1) {
                sequence_ = byte;
                return;
            }
        }
        keep(std::string_view(&byte, 1));
    }

    // The line has ended: a sequence still open counts byte by byte.
    void finish()
    {
        if (!sequence_.empty())
            endSequence();
    }

    bool lastKept() const { return lastKept_; }

private:
    static bool utf8()
    {
        if (!utf8Input)
            utf8Input = localeIsUtf8();
        return *utf8Input;
    }

    void endSequence()
    {
        if (isOneCharacter(sequence_))
            keep(sequence_);
        else
            for (char byte : sequence_)
                keep(std::string_view(&byte, 1));
        sequence_.clear();
    }

    void keep(std::string_view character)
    {
        lastKept_ = text_.size() + character.size() <= max_;
        if (lastKept_)
            text_ += character;
    }

    std::string& text_;
    std::size_t max_;
    std::string sequence_;
    std::size_t length_ = 0;
    bool lastKept_ = false;
};

} // namespace

void openStandardInput(int fd)
{
    inFd = fd;
    source = sourceOf(fd);
    inputEnded = false;
    inputError = 0;
    message.clear();
    messageUsed = 0;
    utf8Input.reset();
}

AnswerLine readInputLine(std::size_t max_bytes, bool with_break)
{
    std::optional<TerminalWatch> watch;
    if (with_break)
        watch.emplace();
    AnswerLine line;
    line.text.reserve(max_bytes);
    AnswerCap cap(line.text, max_bytes);
    char last = 0;
    bool anything = false;
    for (;;) {
        Taken taken = takePiece(watch);
        if (taken.cut == Cut::interrupt) {
            line.end = LineEnd::interrupt;
            return line;
        }
        if (taken.cut == Cut::resumed) {
            // Once part of a line has come, the rest of it follows whatever was shown.
            if (anything)
                continue;
            line.end = LineEnd::resumed;
            return line;
        }
        if (taken.bytes == 0) {
            if (!anything && inputError != 0) {
                line.end = LineEnd::readFailed;
                line.failure = Status::systemError(inputError);
            } else if (!anything)
                line.end = LineEnd::endOfInput;
            break;
        }
        anything = true;
        bool ended = block[taken.bytes - 1] == '\n';
        std::size_t content = ended ? taken.bytes - 1 : taken.bytes;
        for (std::size_t i = 0; i < content; ++i)
            cap.take(block[i]);
        if (content > 0)
            last = block[content - 1];
        if (ended)
            break;
    }
    cap.finish();
    // A line ended by CR LF counts as ended by LF; a CR beyond what is kept is gone anyway.
    if (last == '\r' && cap.lastKept())
        line.text.pop_back();
    return line;
}

int readInputByte()
{
    if (inputEnded)
        return -1;
    Cut cut = Cut::none;
    if (source == Source::messages) {
        if (messageUsed == message.size() && !takeMessage(std::nullopt, cut)) {
            inputEnded = true;
            return -1;
        }
        return static_cast<unsigned char>(message[messageUsed++]);
    }
    ssize_t got = readOnce(1, std::nullopt, cut);
    if (got <= 0) {
        if (got < 0)
            inputError = errno;
        inputEnded = true;
        return -1;
    }
    return static_cast<unsigned char>(block[0]);
}
