#pragma once

// Asks for a raw sound file and a play speed, plays the file from its ninth byte on
// through the DSP and ends the program.
[[noreturn]] void playRawFile();
