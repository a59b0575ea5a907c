#pragma once

#include <string>

#include "platform/card/dsp_port.h"

// Chooses what receives the port accesses, from KLAXMOOR_DSP and KLAXMOOR_DSP_RATE, and
// checks a wav: or log: file without changing it. Returns "" or, for a setting that cannot
// be used, the one line to report before the program ends with status 2. The file is
// created or emptied only at the card's first reset, and refused then (one line on
// standard error, and the sound goes on unrecorded) when it is a file being read, any
// spelling of doom2.wad here, or locked by another program.
std::string openSoundOutput();

// The port space that openSoundOutput chose; before that, one with nothing behind it.
DspPort& dspPort();

// Plays out and lets go of what openSoundOutput chose: drains live output, completes a WAV
// file. Safe to call more than once, and when nothing was opened.
void closeSoundOutput();

// Routes the port accesses elsewhere (a recorder in tests); nullptr goes back to the chosen one.
void setDspPort(DspPort* port);
