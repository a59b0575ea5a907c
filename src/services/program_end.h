#pragma once

#include <string_view>

// Closes every file and ends the program with exit status 0, through the driver's top.
[[noreturn]] void endProgram();

// Stops the program at once, bypassing the error trap: two empty lines and a STOP line
// naming place; where the keyboard and screen are a terminal, a key is awaited first.
[[noreturn]] void haltProgram(std::string_view place);
