#pragma once

#include <array>
#include <memory>
#include <string>

// The codes a terminal's terminfo entry gives for the text screen's colours, as they are
// written. Either every colour is a lone SGR (ESC [ p m) and its parameter p is kept, to be
// joined after a 0 into one ESC [ 0 ; ... m, or each is the entry's own string, written
// after reset.
struct TerminalColours {
    bool shown = false;  // false: the terminal has no colours, or no way back from them
    bool joined = false; // the codes are SGR parameters, reset is ESC [ 0 m
    std::string reset;   // back to the terminal's default colours and attributes
    std::string bold;    // empty where the terminal has none, or none beside colours
    std::string blink;   // the same
    // By ANSI number: setaf 0-15 (8-15 empty where the terminal has 8), setab 0-7.
    std::array<std::string, 16> foreground;
    std::array<std::string, 8> background;
};

// Whether the terminal named by TERM, on fd, takes the ECMA-48 sequences the console writes
// (ESC [ ... for the cursor and the screen), and which colours it takes. A terminal that is
// unset, empty, "dumb", unknown to the terminfo database, or without ECMA-48 cursor
// addressing takes none; without the terminfo library (libtinfo.so.6) any other name is taken
// for an ECMA-48 terminal of 16 colours. Nothing is written.
class TerminalTypes {
public:
    TerminalTypes();
    ~TerminalTypes();
    TerminalTypes(const TerminalTypes&) = delete;
    TerminalTypes& operator=(const TerminalTypes&) = delete;

    // The library is opened at the first call, only when standard output is a terminal: a
    // pipe or a file never needs it, and loading it costs more than the usage screen takes
    // to write. Once opened it stays loaded for the rest of the run. Where the terminal takes
    // the sequences and colours is not null, also fills colours from the terminal's entry
    // (colors, setaf, setab, bold, blink, sgr0, op, ncv).
    bool takesCursorSequences(int fd, TerminalColours* colours = nullptr);

private:
    struct Library;
    // The current terminal's colour codes, as they are written.
    TerminalColours readColours() const;
    std::unique_ptr<Library> library_;
};
