#pragma once

#include <memory>

// Whether the terminal named by TERM, on fd, takes the ECMA-48 sequences the console writes
// (ESC [ ... for the cursor, the screen and the colours). A terminal that is unset, empty,
// "dumb", unknown to the terminfo database, or without ECMA-48 cursor addressing does not;
// without the terminfo library (libtinfo.so.6) any other name does. Nothing is written.
class TerminalTypes {
public:
    TerminalTypes();
    ~TerminalTypes();
    TerminalTypes(const TerminalTypes&) = delete;
    TerminalTypes& operator=(const TerminalTypes&) = delete;

    // The library is opened at the first call, only when standard output is a terminal: a
    // pipe or a file never needs it, and loading it costs more than the usage screen takes
    // to write. Once opened it stays loaded for the rest of the run.
    bool takesCursorSequences(int fd);

private:
    struct Library;
    std::unique_ptr<Library> library_;
    bool tried_ = false;
};
