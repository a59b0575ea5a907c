#pragma once

// Writes the catalogue in pages of 22 lines, a key pause after each, and ends the program.
[[noreturn]] void listSounds();
