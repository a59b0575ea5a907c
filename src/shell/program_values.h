#pragma once

#include <string>

// The program-wide values; nothing else is shared between the parts of the program.

// The command line after the program's name, as the driver read it.
extern std::string CommandTail;

// The 1-based place in CommandTail of the switch that chose -P or -E.
extern int SwitchPosition;

// How far the play counter moves from one sample to the next.
extern float PlayStep;
