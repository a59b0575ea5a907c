#pragma once

#include "platform/process/signal_cleanup.h"
#include "platform/status.h"

// Raw keyboard input on a terminal. The terminal's settings are saved when raw mode is
// entered and restored when it is left, on every ending, each of signal_cleanup.h's
// fatalSignals() included. While raw mode lasts, a stop (SIGTSTP) puts the user's settings
// back before the process stops, and going on (SIGCONT) enters raw mode again; those
// handlers are signal_cleanup.h's job-control handlers.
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

// Puts the terminal behind fd in raw mode for as long as it lives, its settings kept in
// terminal, which the signal handlers reach. A program in the background is stopped there
// (SIGTTOU) until fg brings it back, and raw mode goes on then.
class RawMode {
public:
    // Ctrl+C, Ctrl+\ and Ctrl+Z arrive as bytes; suspendAtKey tells which stops.
    RawMode(RawTerminal& terminal, int fd);
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

    // Whether the terminal took the raw settings; the system's error where it did not.
    const Status& entered() const { return entered_; }

private:
    RawTerminal& terminal_;
    int fd_;
    bool saved_ = false;
    Status entered_;
};

// What one read of a terminal byte gave.
enum class TerminalRead {
    byte,
    ended,         // the end of input, or a read the system refused
    screenChanged, // raw mode only: the wait was cut short because the screen may no longer
                   // show what it did (a stop and going on, or a resize); takeScreenChange
};

// Reads one byte into byte. Keys whole, escape sequences and UTF-8 characters, come from
// key_reader.h.
TerminalRead readTerminalByte(int fd, unsigned char& byte);

// Drops what has been typed and not yet read.
void discardTypeAhead(int fd);

// In raw mode: when byte is the suspend key of the user's own settings (stty susp, Ctrl+Z
// unless changed) and those let it signal (isig), stops the process as that key would have
// and says so; otherwise the byte is a key like any other.
enum class Suspend { stopped, notTheKey };
Suspend suspendAtKey(const RawTerminal& terminal, unsigned char byte);
