#pragma once

// Writes the usage screen and ends the program.
[[noreturn]] void showUsage();
