#pragma once

// Plays the sound numbered after the switch at switch_position through the DSP, with the
// step 2.2, and ends the program.
[[noreturn]] void playLump(int switch_position);
