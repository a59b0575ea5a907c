#pragma once

#include <cstddef>
#include <string_view>

#include "platform/console/answer_line.h"
#include "platform/console/screen_write_failed.h"
#include "platform/status.h"

// The text screen and keyboard that DOS gave the program, on a terminal or a pipe.
//
// Escape sequences written to a terminal (ECMA-48):
//   ESC [ 0 m               default colours (the start setting, 7 on 0)
//   ESC [ 0 ; [5 ;] F ; B m  foreground F (30-37, bright 90-97; 5 blinks), background B (40-47)
//   ESC [ 2 J  ESC [ H      clear the screen, cursor to the top left corner
// With NO_COLOR set and not empty no colour sequence is written; in a pipe none at all, and
// none on a terminal that cannot take them (TERM unset, empty, dumb, or without ECMA-48
// cursor addressing), where a line end stands for the clear screen. After a stop at a pause,
// CR, the pause's line and a line end draw that line again; at a prompt the terminal edits,
// CR and the prompt.
// Settings: a pause puts a terminal keyboard in raw mode (terminal.h), where Ctrl+C is a key
// like any other; the line editor (line_editor.h) reads the answers.

// Takes in_fd and out_fd as the keyboard and the screen; reads NO_COLOR, TERM and the
// character set of the locale (LC_CTYPE).
void openConsole(int in_fd, int out_fd);

// Flushes, and puts the terminal's colours back to its default. Throws nothing, as it is the
// last write and may come after a failed one: the system's error of a failed flush.
Status closeConsole();

// Whether the screen, and the keyboard, given to openConsole are a terminal.
bool outputIsTerminal();
bool inputIsTerminal();

// Output is collected and written at flushes: before every wait, at the end, and whenever
// 8 KiB have gathered. A flush that fails throws ScreenWriteFailed.
void consoleWrite(std::string_view bytes);
void consoleFlush();

// Palette numbers of the 16-colour text screen; the caller checks their range.
void consoleColours(int foreground, int background);

// Clears the screen in the colours in force, the cursor to the top left corner.
void consoleClear();

// Waits for one key press (a terminal: the whole key, as key_reader.h reads it) or one byte
// (otherwise), discarding type-ahead on a terminal; returns at once at the end of input, and
// when the keyboard is a terminal but the screen is not (the page is not on show, and the
// keys belong to whoever reads next). On a terminal Ctrl+C is a key, the user's suspend key
// stops the program, and after a stop the line written last before the pause is drawn again.
void consoleWaitForKey();

// Reads one answer line of at most max_bytes bytes: with the line editor when both sides
// are a terminal that takes cursor sequences, else as a line of a pipe (the rest of a
// longer line is read away). On a terminal without them Ctrl+C gives LineEnd::interrupt.
// However the line ended, the cursor is left at the start of the next row. An echo the
// screen refuses throws ScreenWriteFailed, as a flush does.
AnswerLine consoleReadLine(std::size_t max_bytes);

// The console services of the program stand on this: the screen, the keyboard and what they
// are. The machine's own is TerminalConsole; tests hand the services a scripted one.
class ConsoleDevice {
public:
    virtual ~ConsoleDevice() = default;
    virtual void write(std::string_view bytes) = 0;
    virtual void flush() = 0;
    virtual void colours(int foreground, int background) = 0;
    virtual void clear() = 0;
    virtual void waitForKey() = 0;
    virtual AnswerLine readLine(std::size_t max_bytes) = 0;
    virtual bool outputIsTerminal() const = 0;
    virtual bool inputIsTerminal() const = 0;
};

// The terminal or pipes the program was started with, through the calls above.
class TerminalConsole final : public ConsoleDevice {
public:
    void write(std::string_view bytes) override { consoleWrite(bytes); }
    void flush() override { consoleFlush(); }
    void colours(int foreground, int background) override { consoleColours(foreground, background); }
    void clear() override { consoleClear(); }
    void waitForKey() override { consoleWaitForKey(); }
    AnswerLine readLine(std::size_t max_bytes) override { return consoleReadLine(max_bytes); }
    bool outputIsTerminal() const override { return ::outputIsTerminal(); }
    bool inputIsTerminal() const override { return ::inputIsTerminal(); }
};
