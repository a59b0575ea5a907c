#pragma once

#include <string>

// The program-wide values the parts of the program hand one another. Beside them they share
// only the two file numbers of files.h; the open files, the screen and the sound card keep
// their own state behind the calls that reach them.

// The game's data file, as the program opens it in the current folder (any letter case
// will do); no output may be written to it.
constexpr const char* DataFileName = "doom2.wad";

// The command line after the program's name, as the driver read it; the switch tests and
// the sound number reader see the same text.
extern std::string CommandTail;

// The 1-based place in CommandTail of the switch that chose -P or -E; the driver sets it,
// the locator reads the sound number after it.
extern int SwitchPosition;

// How far the play counter moves from one sample to the next; each playback action sets it
// before the sample loop reads it.
extern float PlayStep;
