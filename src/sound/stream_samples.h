#pragma once

// Sends the input file's bytes at positions origin + counter to the DSP, each after the
// command 0x10, the counter running from 9 by PlayStep while it has not passed last.
// Throws ErrorTrap when a position lies beyond the end of the file.
void streamSamples(float origin, float last);

// The same with the step given, one pass at a time: the command, the position, the byte, the
// sample. It serves a port that wants each access as it is made and a counter that does not
// only grow, and it is the measure the quicker way of streamSamples is held to.
void streamSamplesOneByOne(float origin, float last, float step);
