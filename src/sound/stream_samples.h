#pragma once

// Sends the input file's bytes at positions origin + counter to the DSP, each after the
// command 0x10, the counter running from 9 by PlayStep while it has not passed last.
// Throws ErrorTrap when a position lies beyond the end of the file.
void streamSamples(float origin, float last);
