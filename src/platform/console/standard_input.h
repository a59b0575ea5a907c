#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/console/answer_line.h"
#include "platform/status.h"

class LineReadWatch;

// Standard input when the line editor does not read it, in one of five kinds, each taken
// its own way in standard_input.cpp. It is taken only as far as it is used, the way a
// shell's read takes it, so that the rest stays for the next command:
//   regular file        read in blocks, its position set back to just after the line
//   pipe                looked into (tee) before it is read, then only the line taken
//   canonical terminal  one line a read, as a terminal in its own settings hands it over
//   message socket      a datagram or sequenced-packet socket, a whole message at a time,
//                       held until its bytes are used; an empty message is the end
//   anything else       one byte a read: a terminal out of canonical mode, a stream
//                       socket, a device, a pipe that cannot be looked into
//
// Nothing is written and no terminal setting changed: a terminal's settings are only looked
// at (tcgetattr), and while a line is read with a break SIGINT and SIGCONT are caught
// (signal_cleanup.h's LineReadWatch).
class StandardInput {
public:
    StandardInput();
    ~StandardInput();
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

    // Takes fd as standard input; forgets any end of input seen before.
    void open(int fd);

    // Reads up to and with the next line end (LF, or CR LF), keeping at most max_bytes of the
    // line, whole characters in a UTF-8 locale, and reading the rest away in a fixed buffer.
    // with_break: Ctrl+C on the terminal gives LineEnd::interrupt instead of ending the
    // program, and going on after a stop LineEnd::resumed, before any of the line has come.
    // A read the system refuses (standard input a folder, or open only for writing) ends the
    // input: LineEnd::readFailed with the system's error where none of the line came before
    // it, as at every line after.
    AnswerLine readLine(std::size_t max_bytes, bool with_break);

    // Reads one byte; nothing at the end of input, a refused read included.
    std::optional<unsigned char> readByte();

private:
    enum class Source;
    enum class Cut;
    struct Taken;
    class AnswerCap;

    static Source sourceOf(int fd);
    Cut cutOf(LineReadWatch* watch);
    void awaitReadable();
    std::size_t readOnce(std::size_t count, LineReadWatch* watch, Cut& cut);
    std::size_t lineEndIn(std::size_t bytes) const;
    Taken takePiece(LineReadWatch* watch);
    // One way of taking a piece for each kind of standard input.
    Taken takeFromFile(LineReadWatch* watch);
    Taken takeFromPipe(LineReadWatch* watch);
    Status peekPipeInput(std::size_t count, std::size_t& seen);
    Taken takeFromTerminal(LineReadWatch* watch);
    Taken takeFromMessages(LineReadWatch* watch);
    bool takeMessage(LineReadWatch* watch, Cut& cut);
    std::size_t pieceOfMessage(std::size_t count);
    Taken takeByteWise(LineReadWatch* watch);
    bool utf8();

    int fd_ = 0;
    Source source_;
    bool inputEnded_ = false;
    // The errno of the read that ended the input, 0 where the input simply ran out.
    int inputError_ = 0;
    int peekPipe_[2] = {-1, -1};
    // Left as allocated: every byte is read into before it is looked at.
    std::unique_ptr<char[]> block_;
    // The message last taken from a message socket, and how much of it is used; what is past
    // a line end stays there for the next read.
    std::string message_;
    std::size_t messageUsed_ = 0;
    // Whether the locale's characters are UTF-8; asked only once a piped answer holds a byte
    // of 0x80 or above, so that plain text never loads the locale.
    std::optional<bool> utf8Input_;
};
