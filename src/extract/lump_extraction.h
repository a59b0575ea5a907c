#pragma once

// Copies the lump of the sound numbered after the switch at SwitchPosition into a raw
// sound file named after the lump, and ends the program.
[[noreturn]] void extractLump();
