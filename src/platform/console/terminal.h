#pragma once

#include <string>

// Raw keyboard input on a terminal. The terminal's settings are saved when raw mode is
// entered and restored when it is left, on every ending, each of signal_cleanup.h's
// kFatalSignals included. While raw mode lasts, a stop (SIGTSTP) puts the user's settings
// back before the process stops, and going on (SIGCONT) enters raw mode again.

bool isTerminal(int fd);

// Puts the terminal behind fd in raw mode for as long as it lives. A program in the
// background is stopped there (SIGTTOU) until fg brings it back, and raw mode goes on then.
class RawMode {
public:
    // keep_signals: Ctrl+C still raises SIGINT (a key pause); false: it arrives as byte 3.
    // Ctrl+\ and Ctrl+Z always arrive as bytes; suspendAtKey tells which stops.
    RawMode(int fd, bool keep_signals);
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

private:
    int fd_;
    bool active_ = false;
};

// What readTerminalByte gives when the wait was cut short because the screen may no
// longer show what it did: the program was stopped and went on, or the window changed.
constexpr int kScreenChanged = -2;

enum class ScreenChange { none, resumed, resized };

// What happened since the last call; a stop and a resize together count as a stop.
ScreenChange takeScreenChange();

// Reads one byte; -1 at the end of input or on an error, kScreenChanged (raw mode only).
int readTerminalByte(int fd);

// Reads the next byte of a key already begun (the rest of a UTF-8 sequence); a stop or
// resize meanwhile is kept for later. -1 at the end of input.
int readKeyTail(int fd);

// The rest of a key's escape sequence: ESC [ parameters final, or ESC O final.
struct EscapeTail {
    char introducer = 0;    // '[' or 'O'; 0 for a lone ESC, or ESC with another key (Alt)
    std::string parameters; // what stands between the introducer and the final byte
    char finalByte = 0;     // for example 'D' of ESC [ D; 0 when the sequence broke off
};

// Reads the rest of an escape sequence whose ESC was just read, so that it counts as one
// key.
EscapeTail readEscapeTail(int fd);

// Drops what has been typed and not yet read.
void discardTypeAhead(int fd);

// In raw mode: when byte is the suspend key of the user's own settings (stty susp, Ctrl+Z
// unless changed) and those let it signal (isig), stops the process as that key would have
// and returns true; false leaves the byte a key like any other.
bool suspendAtKey(int byte);

// For as long as it lives, SIGINT (Ctrl+C on a terminal in its own settings) does not end
// the program: it cuts a blocking read short, and caught() says so.
class BreakCatch {
public:
    BreakCatch();
    ~BreakCatch();
    BreakCatch(const BreakCatch&) = delete;
    BreakCatch& operator=(const BreakCatch&) = delete;

    bool caught() const;

private:
    bool installed_ = false;
};
