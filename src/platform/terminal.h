#pragma once

#include <string>

// Raw keyboard input on a terminal. The terminal's settings are saved when raw mode is
// entered and restored when it is left, on every ending, SIGINT, SIGTERM and SIGHUP
// included.

bool isTerminal(int fd);

// Puts the terminal behind fd in raw mode for as long as it lives.
class RawMode {
public:
    // keep_signals: Ctrl+C still raises SIGINT (a key pause); false: it arrives as byte 3.
    // Ctrl+\ and Ctrl+Z are always keys.
    RawMode(int fd, bool keep_signals);
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;

private:
    int fd_;
    bool active_ = false;
};

// Reads one byte; -1 at the end of input or on an error.
int readTerminalByte(int fd);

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
