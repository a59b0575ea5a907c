#pragma once

#include <cstddef>
#include <string_view>

#include <atomic>
#include <string>

#include "platform/console/answer_line.h"
#include "platform/console/standard_input.h"
#include "platform/console/terminal_type.h"
#include "platform/process/signal_cleanup.h"
#include "platform/status.h"

// The text screen and keyboard that DOS gave the program, on a terminal or a pipe.
//
// Escape sequences written to a terminal (ECMA-48):
//   ESC [ 2 J  ESC [ H      clear the screen, cursor to the top left corner
// The colours' codes follow the terminal's terminfo entry (terminal_type.h). Where it has 16
// colours or more and its setaf, setab and blink are lone SGRs, their parameters are joined:
//   ESC [ 0 m               default colours (the start setting, 7 on 0)
//   ESC [ 0 ; [5 ;] F ; B m  foreground F (30-37, bright 90-97; 5 blinks), background B (40-47)
// Where it has 8 colours or more with setaf and setab otherwise, its own strings:
//   sgr0 (op where it lacks sgr0)         default colours
//   sgr0 [blink] [bold] setaf F setab B   the pair; with 8 colours a bright F is bold and F
//                           0-7, with 16 F is 0-15; bold and blink are left out where the
//                           entry lacks them or sgr0, or its ncv forbids them beside colours
// Where it has fewer than 8 colours or lacks setaf or setab, no colour; without the terminfo
// library, the 16 ECMA-48 colours.
// With NO_COLOR set and not empty no colour sequence is written; in a pipe none at all, and
// none on a terminal that cannot take them (TERM unset, empty, dumb, or without ECMA-48
// cursor addressing), where a line end stands for the clear screen. After a stop at a pause,
// CR, the pause's line and a line end draw that line again; at a prompt the terminal edits,
// CR and the prompt.
// Settings: a pause puts a terminal keyboard in raw mode (terminal.h), where Ctrl+C is a key
// like any other; the line editor (line_editor.h) reads the answers. At a fatal signal the
// colours are put back with the default colours' code by a cleanup registered with
// signal_cleanup.h.
// Nothing here writes to stderr or throws: a write the screen refuses is the Status of the
// call, and from then on nothing more is written.

// The console services of the program stand on this: the screen, the keyboard and what they
// are. The machine's own is TerminalConsole; tests hand the services a scripted one. A call
// that writes to the screen returns the system's error where the screen refused it.
class ConsoleDevice {
public:
    virtual ~ConsoleDevice() = default;
    // Output is collected and written at flushes: before every wait, at the end, and
    // whenever 8 KiB have gathered.
    virtual Status write(std::string_view bytes) = 0;
    virtual Status flush() = 0;
    // Palette numbers of the 16-colour text screen; the caller checks their range.
    virtual Status colours(int foreground, int background) = 0;
    // Clears the screen in the colours in force, the cursor to the top left corner. Named
    // apart from a container's clear, which a search for its callers would find as well.
    virtual Status eraseScreen() = 0;
    // Waits for one key press (a terminal: the whole key, as key_reader.h reads it) or one
    // byte (otherwise), discarding type-ahead on a terminal; returns at once at the end of
    // input, and when the keyboard is a terminal but the screen is not (the page is not on
    // show, and the keys belong to whoever reads next). On a terminal Ctrl+C is a key, the
    // user's suspend key stops the program, and after a stop the line written last before
    // the pause is drawn again.
    virtual Status waitForKey() = 0;
    // Reads one answer line of at most max_bytes bytes into line: with the line editor when
    // both sides are a terminal that takes cursor sequences, else as a line of a pipe (the
    // rest of a longer line is read away). On a terminal without them Ctrl+C gives
    // LineEnd::interrupt. However the line ended, the cursor is left at the start of the next
    // row. The Status is the screen's, for the echo; how the input ended is in line.
    virtual Status readLine(std::size_t max_bytes, AnswerLine& line) = 0;
    // Whether the screen, and the keyboard, are a terminal.
    virtual bool outputIsTerminal() const = 0;
    virtual bool inputIsTerminal() const = 0;
    // Flushes, and puts the terminal's colours back to its default: the last write, which may
    // come after a failed one.
    virtual Status close() = 0;
};

// The terminal or pipes the program was started with, and all the console's state: what is
// gathered for the screen, what the cursor's row holds, the terminal's raw settings.
class TerminalConsole final : public ConsoleDevice {
public:
    // Standard input and output until open says otherwise, neither taken for a terminal.
    TerminalConsole();
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    // Takes in_fd and out_fd as the keyboard and the screen; reads NO_COLOR, TERM and the
    // character set of the locale (LC_CTYPE).
    void open(int in_fd, int out_fd);

    Status write(std::string_view bytes) override;
    Status flush() override;
    Status colours(int foreground, int background) override;
    Status eraseScreen() override;
    Status waitForKey() override;
    Status readLine(std::size_t max_bytes, AnswerLine& line) override;
    bool outputIsTerminal() const override { return outTerminal_; }
    bool inputIsTerminal() const override { return inTerminal_; }
    Status close() override;

private:
    enum class Escape { none, started, intermediate, sequence };

    static void resetColoursFromSignal(void* context);
    void followRow(std::string_view bytes);
    // The screen has refused a write: it is lost, and nothing more goes to it.
    Status lose(Status refused);

    int inFd_ = 0;
    // Read by the signal cleanup, which puts the terminal's colours back.
    std::atomic<int> outFd_{1};
    // Owed from before a colour's bytes can reach the terminal until its reset has reached it.
    std::atomic<bool> coloursChanged_{false};
    // The colours last asked for are not the defaults.
    bool colouredNow_ = false;
    bool outTerminal_ = false;
    bool inTerminal_ = false;
    bool sequencesAllowed_ = false; // a terminal that takes ECMA-48 sequences
    bool utf8Locale_ = false;
    bool outputLost_ = false;
    bool cleanupAdded_ = false;
    std::string pending_;
    // What written text has put on the cursor's row since its last line end, for the line
    // editor to know what stands before an answer; escape sequences take no room. The row
    // that the last line end finished, for a pause to draw its line again.
    std::string rowText_;
    std::string finishedRow_;
    Escape escapeAt_ = Escape::none;
    TerminalTypes terminalTypes_;
    // The terminal's colour codes; not shown in a pipe, with NO_COLOR, or where it has none.
    // Read by the signal cleanup too, and changed only while coloursChanged_ is false.
    TerminalColours colours_;
    StandardInput input_;
    RawTerminal raw_;
};
