#pragma once

#include <stdexcept>

// The one failure of a console, file, number or text service: the driver's trap catches
// it at the top of the program, wherever it was thrown.
class ErrorTrap : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown by endProgram and by the halt, after the files are closed: the program ends at
// the driver's top with exit status 0.
class ProgramEnd {};
