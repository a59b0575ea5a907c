#include "platform/console/console_device.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/console/key_reader.h"
#include "platform/console/line_editor.h"
#include "platform/console/standard_input.h"
#include "platform/console/terminal.h"
#include "platform/console/terminal_type.h"
#include "platform/console/utf8_text.h"
#include "platform/signal_cleanup.h"
#include "platform/write_all.h"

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
bool sequencesAllowed = false; // a terminal that takes ECMA-48 sequences
bool colourAllowed = false;
bool utf8Locale = false;
bool outputLost = false;
// Read by the signal cleanup, which puts the terminal's colours back.
std::atomic<bool> coloursChanged{false};
std::atomic<int> signalOutFd{1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "a signal handler reads them");
std::string pending;

// What written text has put on the cursor's row since its last line end, for the line
// editor to know what stands before an answer; escape sequences take no room. The row
// that the last line end finished, for a pause to draw its line again.
std::string rowText;
std::string finishedRow;
enum class Escape { none, started, sequence };
Escape escapeAt = Escape::none;

// Writes all the bytes; 0, or the errno of the call the system refused.
int writeOut(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    return writeAll(fd, bytes.data(), bytes.size(), kInOrder, done).systemErrno();
}

void followRow(std::string_view bytes)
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
        else if (c == '\n') {
            finishedRow = rowText;
            rowText.clear();
        } else if (c == '\r')
            rowText.clear();
        else if (c == '\b') {
            if (!rowText.empty())
                rowText.pop_back();
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            rowText += c;
    }
}

void resetColoursFromSignal(void*)
{
    if (coloursChanged)
        writeOut(signalOutFd.load(), kDefaultColours);
}

// The SGR sequence for a palette pair, as it is written to a terminal.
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

} // namespace

void openConsole(int in_fd, int out_fd)
{
    inFd = in_fd;
    outFd = out_fd;
    signalOutFd = out_fd;
    outTerminal = isTerminal(out_fd);
    inTerminal = isTerminal(in_fd);
    sequencesAllowed = outTerminal && takesCursorSequences(out_fd);
    const char* no_colour = std::getenv("NO_COLOR");
    colourAllowed = sequencesAllowed && (no_colour == nullptr || *no_colour == '\0');
    // Only the line editor works on characters; loading the locale costs a run in a pipe
    // more than its output takes.
    utf8Locale = inTerminal && sequencesAllowed && localeIsUtf8();
    coloursChanged = false;
    outputLost = false;
    pending.clear();
    rowText.clear();
    finishedRow.clear();
    escapeAt = Escape::none;
    openStandardInput(in_fd);
    static bool cleanupAdded = false;
    if (!cleanupAdded) {
        addSignalCleanup(resetColoursFromSignal);
        cleanupAdded = true;
    }
}

Status closeConsole()
{
    if (coloursChanged)
        pending += kDefaultColours;
    coloursChanged = false;
    try {
        consoleFlush();
    } catch (const ScreenWriteFailed& failure) {
        return Status::systemError(failure.error);
    }
    return {};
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
    if (outputLost)
        return;
    followRow(bytes);
    pending += bytes;
    if (pending.size() >= kFlushAtBytes)
        consoleFlush();
}

void consoleFlush()
{
    if (outputLost)
        return;
    const int error = writeOut(outFd, pending);
    pending.clear();
    if (error != 0) {
        outputLost = true;
        throw ScreenWriteFailed{error};
    }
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
    if (sequencesAllowed)
        consoleWrite("\x1b[2J\x1b[H");
    else if (outTerminal)
        consoleWrite("\n"); // what was on the screen scrolls up instead
}

void consoleWaitForKey()
{
    consoleFlush();
    if (!inTerminal) {
        readInputByte();
        return;
    }
    if (!outTerminal)
        return;
    // Any key ends a pause, Ctrl+C too; a SIGINT sent from outside still ends the program.
    RawMode raw(inFd);
    discardTypeAhead(inFd);
    // A pause must end at one key, even a lone byte that only looks like the start of one.
    KeyReader keys(inFd, utf8Locale, true);
    const std::string pause_line = finishedRow;
    for (;;) {
        // After a stop the shell has written below the page: the pause's line again, so
        // that it says a key is awaited. A resize leaves the line as it stood.
        if (takeScreenChange() == ScreenChange::resumed) {
            consoleWrite("\r" + pause_line + "\n");
            consoleFlush();
        }
        // The whole key is read, so that no byte of it is left for whoever reads next.
        if (keys.readKey().name != KeyName::screenChanged)
            return;
    }
}

AnswerLine consoleReadLine(std::size_t max_bytes)
{
    consoleFlush();
    bool on_terminal = inTerminal && outTerminal;
    // On a terminal that takes no sequences the terminal edits and echoes the line itself.
    AnswerLine line;
    try {
        line = on_terminal && sequencesAllowed
                   ? editLine(inFd, outFd, max_bytes, rowText, utf8Locale)
                   : readInputLine(max_bytes, on_terminal);
    } catch (const ScreenWriteFailed&) {
        outputLost = true; // the editor's echo went to the screen and failed
        throw;
    }
    // After a stop the shell has written below the prompt: the prompt again, where the
    // terminal takes the answer anew (its suspend key threw away a half-typed line).
    while (line.end == LineEnd::resumed) {
        consoleWrite("\r" + rowText);
        consoleFlush();
        line = readInputLine(max_bytes, on_terminal);
    }
    // Enter on a terminal has ended the row on the screen already, by the editor or by the
    // terminal's echo; any other end, or a line from a pipe, leaves the cursor after it.
    if (on_terminal && line.end == LineEnd::enter)
        rowText.clear();
    else
        consoleWrite("\n");
    return line;
}
