#pragma once

// Raw keyboard input on a terminal. The terminal's settings are saved when raw mode is
// entered and restored when it is left, on every ending, each of signal_cleanup.h's
// fatalSignals() included. While raw mode lasts, a stop (SIGTSTP) puts the user's settings
// back before the process stops, and going on (SIGCONT) enters raw mode again.
//
// Settings changed in raw mode (termios), all put back as they were:
//   c_iflag  ICRNL, INLCR off   Enter arrives as CR, LF as LF
//            IXON off           Ctrl+S and Ctrl+Q are keys
//            ISTRIP off         all eight bits of a byte
//   c_lflag  ICANON off         bytes as they are typed; VMIN 1, VTIME 0: one byte a read
//            ECHO off           the program echoes, or nothing does
//            IEXTEN off         Ctrl+V is a key
//            ISIG off           Ctrl+C, Ctrl+\ and the suspend key arrive as bytes
//   c_oflag  unchanged          OPOST still turns a line end into CR LF
// Signals caught while raw mode lasts: SIGTSTP, SIGCONT, SIGWINCH (each without SA_RESTART,
// so that a waiting read returns). discardTypeAhead drops input with tcflush. Nothing is
// written to the screen here.

// Whether fd is a terminal.
bool isTerminal(int fd);

// Puts the terminal behind fd in raw mode for as long as it lives. A program in the
// background is stopped there (SIGTTOU) until fg brings it back, and raw mode goes on then.
class RawMode {
public:
    // Ctrl+C, Ctrl+\ and Ctrl+Z arrive as bytes; suspendAtKey tells which stops.
    explicit RawMode(int fd);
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
// Keys whole, escape sequences and UTF-8 characters, come from key_reader.h.
int readTerminalByte(int fd);

// Drops what has been typed and not yet read.
void discardTypeAhead(int fd);

// In raw mode: when byte is the suspend key of the user's own settings (stty susp, Ctrl+Z
// unless changed) and those let it signal (isig), stops the process as that key would have
// and returns true; false leaves the byte a key like any other.
bool suspendAtKey(int byte);
