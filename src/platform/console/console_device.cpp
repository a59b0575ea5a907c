#include "platform/console/console_device.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console/key_reader.h"
#include "platform/console/line_editor.h"
#include "platform/console/standard_input.h"
#include "platform/console/terminal.h"
#include "platform/console/terminal_type.h"
#include "platform/console/utf8_text.h"
#include "platform/files/write_all.h"
#include "platform/process/signal_cleanup.h"

namespace {

constexpr int kDefaultForeground = 7;
constexpr int kDefaultBackground = 0;
constexpr std::size_t kFlushAtBytes = 8192;

// The text palette orders black, blue, green, cyan, red, magenta, brown, grey; ANSI orders
// black, red, green, yellow, blue, magenta, cyan, white.
constexpr std::array<int, 8> kAnsiOfPalette{0, 4, 2, 6, 1, 5, 3, 7};

// Writes all the bytes, or says why not.
Status writeOut(int fd, std::string_view bytes)
{
    std::size_t done = 0;
    return writeAll(fd, bytes.data(), bytes.size(), kInOrder, done);
}

// The sequence for a palette pair on this terminal: from its default colours and attributes
// (sgr0, or SGR 0 where the codes join into one sequence) to the pair.
std::string colourSequence(const TerminalColours& codes, int foreground, int background)
{
    if (foreground == kDefaultForeground && background == kDefaultBackground)
        return codes.reset;
    std::vector<std::string_view> parts;
    if (foreground >= 16 && !codes.blink.empty())
        parts.push_back(codes.blink);
    const int colour = foreground % 16;
    const int ansi = kAnsiOfPalette[colour % 8];
    if (colour >= 8 && !codes.foreground[8 + ansi].empty())
        parts.push_back(codes.foreground[8 + ansi]);
    else {
        // Where the terminal has 8 colours, a bright one is the dark one in bold.
        if (colour >= 8 && !codes.bold.empty())
            parts.push_back(codes.bold);
        parts.push_back(codes.foreground[ansi]);
    }
    // A text cell takes only the low three bits of the background.
    parts.push_back(codes.background[kAnsiOfPalette[background & 7]]);
    if (!codes.joined) {
        std::string sequence = codes.reset;
        for (std::string_view part : parts)
            sequence += part;
        return sequence;
    }
    std::string sgr = "\x1b[0";
    for (std::string_view part : parts) {
        sgr += ';';
        sgr += part;
    }
    sgr += 'm';
    return sgr;
}

} // namespace

TerminalConsole::TerminalConsole() = default;

TerminalConsole::~TerminalConsole()
{
    if (cleanupAdded_)
        removeSignalCleanup(resetColoursFromSignal, this);
}

void TerminalConsole::resetColoursFromSignal(void* context)
{
    auto* console = static_cast<TerminalConsole*>(context);
    if (console->coloursChanged_)
        writeOut(console->outFd_.load(), console->colours_.reset);
}

void TerminalConsole::followRow(std::string_view bytes)
{
    for (char c : bytes) {
        // ESC [, then parameters up to a final byte from '@' to '~' (ECMA-48); or ESC, bytes
        // from space to '/', and one final byte (ECMA-35), as ESC ( B in xterm's sgr0.
        if (escapeAt_ == Escape::started) {
            if (c == '[')
                escapeAt_ = Escape::sequence;
            else if (c >= ' ' && c <= '/')
                escapeAt_ = Escape::intermediate;
            else
                escapeAt_ = Escape::none;
            continue;
        }
        if (escapeAt_ == Escape::intermediate) {
            if (c < ' ' || c > '/')
                escapeAt_ = Escape::none;
            continue;
        }
        if (escapeAt_ == Escape::sequence) {
            if (c >= '@' && c <= '~')
                escapeAt_ = Escape::none;
            continue;
        }
        if (c == '\x1b')
            escapeAt_ = Escape::started;
        else if (c == '\n') {
            finishedRow_ = rowText_;
            rowText_.clear();
        } else if (c == '\r')
            rowText_.clear();
        else if (c == '\b') {
            if (!rowText_.empty())
                rowText_.pop_back();
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)
            rowText_ += c;
    }
}

void TerminalConsole::open(int in_fd, int out_fd)
{
    inFd_ = in_fd;
    outFd_ = out_fd;
    outTerminal_ = isTerminal(out_fd);
    inTerminal_ = isTerminal(in_fd);
    // Before the codes change: the signal cleanup writes the reset only after a change.
    coloursChanged_ = false;
    colouredNow_ = false;
    colours_ = TerminalColours();
    const char* no_colour = std::getenv("NO_COLOR");
    const bool colour_wanted = no_colour == nullptr || *no_colour == '\0';
    sequencesAllowed_ = outTerminal_
                        && terminalTypes_.takesCursorSequences(out_fd,
                                                               colour_wanted ? &colours_ : nullptr);
    // Only the line editor works on characters; loading the locale costs a run in a pipe
    // more than its output takes.
    utf8Locale_ = inTerminal_ && sequencesAllowed_ && localeIsUtf8();
    outputLost_ = false;
    pending_.clear();
    rowText_.clear();
    finishedRow_.clear();
    escapeAt_ = Escape::none;
    input_.open(in_fd);
}

Status TerminalConsole::close()
{
    // A reset still waiting to be flushed goes with the flush.
    if (colouredNow_) {
        pending_ += colours_.reset;
        colouredNow_ = false;
    }
    return flush();
}

Status TerminalConsole::lose(Status refused)
{
    outputLost_ = true;
    return refused;
}

Status TerminalConsole::write(std::string_view bytes)
{
    if (outputLost_)
        return {};
    followRow(bytes);
    pending_ += bytes;
    if (pending_.size() >= kFlushAtBytes)
        return flush();
    return {};
}

Status TerminalConsole::flush()
{
    if (outputLost_)
        return {};
    const Status written = writeOut(outFd_, pending_);
    pending_.clear();
    if (!written.ok())
        return lose(written);
    // The last colours asked for are on the terminal now; the defaults owe it nothing.
    if (!colouredNow_)
        coloursChanged_ = false;
    return {};
}

Status TerminalConsole::colours(int foreground, int background)
{
    if (!colours_.shown)
        return {};
    // The reset is owed from the first colour on, not before: a run that shows none (a pipe,
    // a terminal without colours) installs no handler.
    if (!cleanupAdded_) {
        addSignalCleanup(resetColoursFromSignal, this);
        cleanupAdded_ = true;
    }
    colouredNow_ = foreground != kDefaultForeground || background != kDefaultBackground;
    // Owed before the colour can be written (a write may flush it at once), and still owed
    // after a reset until that has been flushed: a signal between finds it owed.
    if (colouredNow_)
        coloursChanged_ = true;
    return write(colourSequence(colours_, foreground, background));
}

Status TerminalConsole::eraseScreen()
{
    if (sequencesAllowed_)
        return write("\x1b[2J\x1b[H");
    if (outTerminal_)
        return write("\n"); // what was on the screen scrolls up instead
    return {};
}

Status TerminalConsole::waitForKey()
{
    if (Status flushed = flush(); !flushed.ok())
        return flushed;
    if (!inTerminal_) {
        input_.readByte();
        return {};
    }
    if (!outTerminal_)
        return {};
    // Any key ends a pause, Ctrl+C too; a SIGINT sent from outside still ends the program.
    RawMode raw(raw_, inFd_);
    discardTypeAhead(inFd_);
    // A pause must end at one key, even a lone byte that only looks like the start of one.
    KeyReader keys(raw_, inFd_, utf8Locale_, true);
    const std::string pause_line = finishedRow_;
    for (;;) {
        // After a stop the shell has written below the page: the pause's line again, so
        // that it says a key is awaited. A resize leaves the line as it stood.
        if (takeScreenChange() == ScreenChange::resumed) {
            if (Status shown = write("\r" + pause_line + "\n"); !shown.ok())
                return shown;
            if (Status shown = flush(); !shown.ok())
                return shown;
        }
        // The whole key is read, so that no byte of it is left for whoever reads next.
        if (keys.readKey().name != KeyName::screenChanged)
            return {};
    }
}

Status TerminalConsole::readLine(std::size_t max_bytes, AnswerLine& line)
{
    if (Status flushed = flush(); !flushed.ok())
        return flushed;
    bool on_terminal = inTerminal_ && outTerminal_;
    // On a terminal that takes no sequences the terminal edits and echoes the line itself.
    if (on_terminal && sequencesAllowed_) {
        // The editor's echo went to the screen; where it failed, the output is lost.
        if (Status echoed = editLine(raw_, inFd_, outFd_, max_bytes, rowText_, utf8Locale_, line);
            !echoed.ok())
            return lose(echoed);
    } else
        line = input_.readLine(max_bytes, on_terminal);
    // After a stop the shell has written below the prompt: the prompt again, where the
    // terminal takes the answer anew (its suspend key threw away a half-typed line).
    while (line.end == LineEnd::resumed) {
        if (Status shown = write("\r" + rowText_); !shown.ok())
            return shown;
        if (Status shown = flush(); !shown.ok())
            return shown;
        line = input_.readLine(max_bytes, on_terminal);
    }
    // Enter on a terminal has ended the row on the screen already, by the editor or by the
    // terminal's echo; any other end, or a line from a pipe, leaves the cursor after it.
    if (on_terminal && line.end == LineEnd::enter) {
        rowText_.clear();
        return {};
    }
    return write("\n");
}
