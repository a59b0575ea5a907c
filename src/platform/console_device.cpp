#include "platform/console_device.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/line_editor.h"
#include "platform/signal_cleanup.h"
#include "platform/terminal.h"

namespace {

constexpr int kDefaultForeground = 7;
constexpr int kDefaultBackground = 0;
constexpr std::size_t kFlushAtBytes = 8192;
constexpr char kDefaultColours[] = "\x1b[0m";

// The text palette orders black, blue, green, cyan, red, magenta, brown, grey; ANSI orders
// black, red, green, yellow, blue, magenta, cyan, white.
constexpr std::array<int, 8> kAnsiOfPalette{0, 4, 2, 6, 1, 5, 3, 7};

int inFd = 0;
int outFd = 1;
bool outTerminal = false;
bool inTerminal = false;
bool colourAllowed = false;
volatile bool coloursChanged = false;
int signalOutFd = 1;
std::string pending;

// The screen column that written text has reached on its row, for the line editor to
// know where an answer starts; escape sequences take no room.
std::size_t outColumn = 0;
enum class Escape { none, started, sequence };
Escape escapeAt = Escape::none;

// Unread bytes of a keyboard that is not a terminal.
std::string inputBuffer;
std::size_t inputAt = 0;
bool inputEnded = false;

void writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t put = write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return; // the screen has gone; nothing the program does depends on it
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

void followColumn(std::string_view bytes)
{
    for (char c : bytes) {
        // ESC [, then parameters up to a final byte from '@' to '~' (ECMA-48).
        if (escapeAt == Escape::started) {
            escapeAt = c == '[' ? Escape::sequence : Escape::none;
            continue;
        }
        if (escapeAt == Escape::sequence) {
            if (c >= '@' && c <= '~')
                escapeAt = Escape::none;
            continue;
        }
        if (c == '\x1b')
            escapeAt = Escape::started;
        else if (c == '\n' || c == '\r')
            outColumn = 0;
        else if (c == '\b')
            outColumn -= outColumn > 0 ? 1 : 0;
        else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            ++outColumn;
    }
}

void resetColoursFromSignal()
{
    if (coloursChanged)
        writeAll(signalOutFd, kDefaultColours);
}

// One byte of a keyboard that is not a terminal; -1 at its end.
int nextInputByte()
{
    if (inputAt == inputBuffer.size()) {
        if (inputEnded)
            return -1;
        char chunk[4096];
        ssize_t got;
        do {
            got = read(inFd, chunk, sizeof chunk);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            inputEnded = true;
            return -1;
        }
        inputBuffer.assign(chunk, static_cast<std::size_t>(got));
        inputAt = 0;
    }
    return static_cast<unsigned char>(inputBuffer[inputAt++]);
}

AnswerLine readPipedLine(std::size_t max_chars)
{
    AnswerLine line;
    bool anything = false;
    for (;;) {
        int byte = nextInputByte();
        if (byte < 0) {
            if (!anything)
                line.end = LineEnd::endOfInput;
            break;
        }
        anything = true;
        if (byte == '\n')
            break;
        line.text += static_cast<char>(byte);
    }
    // A line ended by CR LF counts as ended by LF.
    if (!line.text.empty() && line.text.back() == '\r')
        line.text.pop_back();
    if (line.text.size() > max_chars)
        line.text.resize(max_chars);
    return line;
}

} // namespace

void openConsole(int in_fd, int out_fd)
{
    inFd = in_fd;
    outFd = out_fd;
    signalOutFd = out_fd;
    outTerminal = isTerminal(out_fd);
    inTerminal = isTerminal(in_fd);
    const char* no_colour = std::getenv("NO_COLOR");
    colourAllowed = outTerminal && (no_colour == nullptr || *no_colour == '\0');
    coloursChanged = false;
    pending.clear();
    outColumn = 0;
    escapeAt = Escape::none;
    inputBuffer.clear();
    inputAt = 0;
    inputEnded = false;
    static bool cleanupAdded = false;
    if (!cleanupAdded) {
        addSignalCleanup(resetColoursFromSignal);
        cleanupAdded = true;
    }
}

void closeConsole()
{
    if (coloursChanged)
        pending += kDefaultColours;
    coloursChanged = false;
    consoleFlush();
}

bool outputIsTerminal()
{
    return outTerminal;
}

bool inputIsTerminal()
{
    return inTerminal;
}

void consoleWrite(std::string_view bytes)
{
    followColumn(bytes);
    pending += bytes;
    if (pending.size() >= kFlushAtBytes)
        consoleFlush();
}

void consoleFlush()
{
    writeAll(outFd, pending);
    pending.clear();
}

std::string colourSequence(int foreground, int background)
{
    if (foreground == kDefaultForeground && background == kDefaultBackground)
        return kDefaultColours;
    std::string sgr = "\x1b[0;";
    if (foreground >= 16)
        sgr += "5;";
    int colour = foreground % 16;
    int base = colour >= 8 ? 90 : 30;
    sgr += std::to_string(base + kAnsiOfPalette[colour % 8]);
    sgr += ';';
    // A text cell takes only the low three bits of the background.
    sgr += std::to_string(40 + kAnsiOfPalette[background & 7]);
    sgr += 'm';
    return sgr;
}

void consoleColours(int foreground, int background)
{
    if (!colourAllowed)
        return;
    consoleWrite(colourSequence(foreground, background));
    coloursChanged = foreground != kDefaultForeground || background != kDefaultBackground;
}

void consoleClear()
{
    if (outTerminal)
        consoleWrite("\x1b[2J\x1b[H");
}

void consoleWaitForKey()
{
    consoleFlush();
    if (!inTerminal) {
        nextInputByte();
        return;
    }
    // Ctrl+C at a pause ends the program as it ends any other terminal program.
    RawMode raw(inFd, true);
    discardTypeAhead(inFd);
    int key = readTerminalByte(inFd);
    if (key == 0x1b)
        readEscapeTail(inFd);
}

AnswerLine consoleReadLine(std::size_t max_chars)
{
    consoleFlush();
    if (inTerminal && outTerminal) {
        AnswerLine line = editLine(inFd, outFd, max_chars, outColumn);
        // Enter ended the row; otherwise the cursor stands after the answer.
        outColumn = line.end == LineEnd::enter ? 0 : outColumn + line.text.size();
        return line;
    }
    return readPipedLine(max_chars);
}
