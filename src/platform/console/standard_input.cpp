// Standard input a piece of a line at a time: the reads every kind shares, then takePiece,
// which hands each kind to its own way of taking a piece, one section a kind (the five of
// standard_input.h); then the answer's cap on whole characters and the two readers.

#include "platform/console/standard_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/console/utf8_text.h"
#include "platform/process/signal_cleanup.h"

namespace {

// How much of a line one read may take: a pipe's whole default capacity.
constexpr std::size_t kBlockBytes = 65536;

} // namespace

enum class StandardInput::Source {
    file,     // seekable: read ahead, then set the position back
    pipe,     // looked into with tee(2), then only the line is read
    terminal, // canonical: the terminal itself never hands over more than one line
    messages, // a datagram or sequenced-packet socket: each message taken whole
    byteWise, // anything else: one byte a read
};

// Why a read gave nothing: the input ended, or a signal of the watch cut the wait short.
enum class StandardInput::Cut { none, interrupt, resumed };

struct StandardInput::Taken {
    std::size_t bytes = 0; // in block; 0 at the end of input or where cut
    Cut cut = Cut::none;
};

StandardInput::Source StandardInput::sourceOf(int fd)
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

StandardInput::StandardInput()
    : source_(Source::byteWise), block_(std::make_unique_for_overwrite<char[]>(kBlockBytes))
{
}

StandardInput::~StandardInput()
{
    for (int fd : peekPipe_) {
        if (fd >= 0)
            close(fd);
    }
}

// The signal that has cut the wait short, if any; a resume counts once.
StandardInput::Cut StandardInput::cutOf(LineReadWatch* watch)
{
    if (watch == nullptr)
        return Cut::none;
    if (watch->interrupted())
        return Cut::interrupt;
    if (watch->takeResumed())
        return Cut::resumed;
    return Cut::none;
}

// Waits until a non-blocking standard input has something (or its end) to read.
void StandardInput::awaitReadable()
{
    pollfd waiting{fd_, POLLIN, 0};
    poll(&waiting, 1, -1);
}

// One read of standard input into block, retried as the system asks: the bytes read, 0 at
// the end of input, where a signal of the watch cut the wait short, or where the system
// refused the read (its errno then kept as the one that ended the input).
std::size_t StandardInput::readOnce(std::size_t count, LineReadWatch* watch, Cut& cut)
{
    for (;;) {
        if ((cut = cutOf(watch)) != Cut::none)
            return 0;
        ssize_t read_bytes = read(fd_, block_.get(), count);
        if (read_bytes >= 0)
            return static_cast<std::size_t>(read_bytes);
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            awaitReadable();
        else if (errno != EINTR) {
            inputError_ = errno;
            return 0;
        }
    }
}

// The bytes of block up to and with its first line end, or all of them.
std::size_t StandardInput::lineEndIn(std::size_t bytes) const
{
    const char* block = block_.get();
    const void* end = std::memchr(block, '\n', bytes);
    return end == nullptr ? bytes
                          : static_cast<std::size_t>(static_cast<const char*>(end) - block) + 1;
}

// Takes the next piece of the current line from standard input, the way its kind allows:
// never a byte beyond its line end. Nothing taken, unless a signal cut the wait short, is
// the end of input.
StandardInput::Taken StandardInput::takePiece(LineReadWatch* watch)
{
    if (inputEnded_)
        return {};
    Taken taken;
    switch (source_) {
    case Source::file:
        taken = takeFromFile(watch);
        break;
    case Source::pipe:
        taken = takeFromPipe(watch);
        break;
    case Source::terminal:
        taken = takeFromTerminal(watch);
        break;
    case Source::messages:
        taken = takeFromMessages(watch);
        break;
    case Source::byteWise:
        taken = takeByteWise(watch);
        break;
    }
    if (taken.bytes == 0 && taken.cut == Cut::none)
        inputEnded_ = true;
    return taken;
}

// A regular file: a whole block read ahead, and the file's position set back to just after
// the line's end, so that the next reader starts there.
StandardInput::Taken StandardInput::takeFromFile(LineReadWatch* watch)
{
    Taken taken;
    const std::size_t got = readOnce(kBlockBytes, watch, taken.cut);
    taken.bytes = lineEndIn(got);
    if (taken.bytes < got)
        lseek(fd_, static_cast<off_t>(taken.bytes) - static_cast<off_t>(got), SEEK_CUR);
    return taken;
}

// A pipe: what it holds looked into with tee(2), then only the line's bytes taken. A pipe
// that cannot be looked into after all is read byte-wise from then on.
StandardInput::Taken StandardInput::takeFromPipe(LineReadWatch* watch)
{
    std::size_t seen = 0;
    if (!peekPipeInput(kBlockBytes, seen).ok()) {
        source_ = Source::byteWise;
        return takeByteWise(watch);
    }
    const std::size_t used = lineEndIn(seen);
    Taken taken;
    // The same bytes again, this time taken: the peek showed they are there.
    while (taken.bytes < used) {
        ssize_t more = read(fd_, block_.get() + taken.bytes, used - taken.bytes);
        if (more < 0 && errno == EINTR)
            continue;
        if (more < 0)
            inputError_ = errno;
        if (more <= 0)
            break;
        taken.bytes += static_cast<std::size_t>(more);
    }
    return taken;
}

// Copies up to count bytes of the pipe into block without taking them; seen is 0 at its
// end. Refused where the pipe cannot be looked into.
Status StandardInput::peekPipeInput(std::size_t count, std::size_t& seen)
{
    seen = 0;
    if (peekPipe_[0] < 0 && pipe2(peekPipe_, O_CLOEXEC) != 0)
        return Status::systemError(errno);
    for (;;) {
        ssize_t copied = tee(fd_, peekPipe_[1], count, 0);
        if (copied > 0) {
            ssize_t got = read(peekPipe_[0], block_.get(), static_cast<std::size_t>(copied));
            if (got != copied)
                return Status::refused("the pipe's copy came short");
            seen = static_cast<std::size_t>(got);
            return {};
        }
        if (copied == 0)
            return {};
        if (errno == EAGAIN)
            awaitReadable();
        else if (errno != EINTR)
            return Status::systemError(errno);
    }
}

// A terminal in canonical mode: the terminal itself never hands over more than one line a
// read, so a whole block may be asked for.
StandardInput::Taken StandardInput::takeFromTerminal(LineReadWatch* watch)
{
    Taken taken;
    taken.bytes = readOnce(kBlockBytes, watch, taken.cut);
    return taken;
}

// A datagram or sequenced-packet socket: a message taken whole, and handed on up to each of
// its line ends in turn.
StandardInput::Taken StandardInput::takeFromMessages(LineReadWatch* watch)
{
    Taken taken;
    if (messageUsed_ < message_.size() || takeMessage(watch, taken.cut))
        taken.bytes = pieceOfMessage(kBlockBytes);
    return taken;
}

// Takes the next message whole into message, whose size is looked at first so that no byte
// is cut off; it holds no more than the socket held. false at the end of input: an empty
// message, which is what a sequenced-packet socket also gives once its peer has gone (the
// kernel tells a datagram socket nothing when its peer closes, so an empty datagram is the
// one end it can carry). The empty message stays queued: the next command sees the end too.
bool StandardInput::takeMessage(LineReadWatch* watch, Cut& cut)
{
    for (;;) {
        if ((cut = cutOf(watch)) != Cut::none)
            return false;
        ssize_t size = recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC);
        if (size > 0) {
            message_.resize(static_cast<std::size_t>(size));
            size = recv(fd_, message_.data(), message_.size(), 0);
        }
        if (size >= 0) {
            message_.resize(static_cast<std::size_t>(size));
            messageUsed_ = 0;
            return size > 0;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            awaitReadable();
        else if (errno != EINTR) {
            inputError_ = errno;
            return false;
        }
    }
}

// Copies up to count bytes of the current message, not past its next line end, into block.
std::size_t StandardInput::pieceOfMessage(std::size_t count)
{
    const char* from = message_.data() + messageUsed_;
    count = std::min(count, message_.size() - messageUsed_);
    if (const void* end = std::memchr(from, '\n', count))
        count = static_cast<std::size_t>(static_cast<const char*>(end) - from) + 1;
    std::memcpy(block_.get(), from, count);
    messageUsed_ += count;
    return count;
}

// Anything else (a terminal out of canonical mode, a stream socket, a device): one byte a
// read, as nothing beyond the line's end can be given back or looked at first.
StandardInput::Taken StandardInput::takeByteWise(LineReadWatch* watch)
{
    Taken taken;
    taken.bytes = readOnce(1, watch, taken.cut);
    return taken;
}

bool StandardInput::utf8()
{
    if (!utf8Input_)
        utf8Input_ = localeIsUtf8();
    return *utf8Input_;
}

// The answer as the line editor keeps it: each character whole, or not at all where it
// would pass the most bytes the answer may hold. A character is a byte, except in a UTF-8
// locale, where a sequence that is not one character counts byte by byte as the editor
// counts it.
class StandardInput::AnswerCap {
public:
    AnswerCap(StandardInput& input, std::string& text, std::size_t max_bytes)
        : input_(input), text_(text), max_(max_bytes)
    {
    }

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
        if (value >= 0x80 && input_.utf8()) {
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

    StandardInput& input_;
    std::string& text_;
    std::size_t max_;
    std::string sequence_;
    std::size_t length_ = 0;
    bool lastKept_ = false;
};

void StandardInput::open(int fd)
{
    fd_ = fd;
    source_ = sourceOf(fd);
    inputEnded_ = false;
    inputError_ = 0;
    message_.clear();
    messageUsed_ = 0;
    utf8Input_.reset();
}

AnswerLine StandardInput::readLine(std::size_t max_bytes, bool with_break)
{
    std::optional<LineReadWatch> watch;
    if (with_break)
        watch.emplace();
    LineReadWatch* watching = watch ? &*watch : nullptr;
    AnswerLine line;
    line.text.reserve(max_bytes);
    AnswerCap cap(*this, line.text, max_bytes);
    char last = 0;
    bool anything = false;
    for (;;) {
        Taken taken = takePiece(watching);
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
            if (!anything && inputError_ != 0) {
                line.end = LineEnd::readFailed;
                line.failure = Status::systemError(inputError_);
            } else if (!anything)
                line.end = LineEnd::endOfInput;
            break;
        }
        anything = true;
        const char* block = block_.get();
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

std::optional<unsigned char> StandardInput::readByte()
{
    if (inputEnded_)
        return std::nullopt;
    Cut cut = Cut::none;
    if (source_ == Source::messages) {
        if (messageUsed_ == message_.size() && !takeMessage(nullptr, cut)) {
            inputEnded_ = true;
            return std::nullopt;
        }
        return static_cast<unsigned char>(message_[messageUsed_++]);
    }
    if (readOnce(1, nullptr, cut) == 0) {
        inputEnded_ = true;
        return std::nullopt;
    }
    return static_cast<unsigned char>(block_[0]);
}
