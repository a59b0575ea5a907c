#pragma once

// The sounds the program knows, numbered from 1.
constexpr int SoundCount = 107;

// The catalogue's line for a sound number from 1 to SoundCount.
const char* catalogueLine(int number);

// Writes the catalogue in pages of 22 lines, a key pause after each, and ends the program.
[[noreturn]] void listSounds();
