#pragma once

#include <stdexcept>
#include <string>

// The one failure of a console, file, number or text service: the driver's trap catches
// it at the top of the program, wherever it was thrown, and names what() on standard error
// as the reason a user can act on, in one line: "bad file position: 0 in \"DOOM2.WAD\", ...".
class ErrorTrap : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file operation refused by the system (a full disk) or by the program's own rules (a
// symbolic link where the raw file goes), with reason() the same line as what():
// "cannot write \"DSPISTOL.RAW\": No space left on device".
class FileRefusal : public ErrorTrap {
public:
    explicit FileRefusal(const std::string& reason) : ErrorTrap(reason) {}
    std::string reason() const { return what(); }
};

// Thrown by endProgram and by the halt, after the files are closed: the program ends at
// the driver's top with exit status 0.
class ProgramEnd {};
