#pragma once

// Plays the sound numbered after the switch at SwitchPosition through the DSP, with the
// step 2.2, and ends the program.
[[noreturn]] void playLump();
