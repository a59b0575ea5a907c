#pragma once

#include <cstdint>

// Sends the input file's bytes at positions origin + counter to the DSP, each after the
// command 0x10, the counter running from 9 by PlayStep while it has not passed last.
// Throws ErrorTrap when a position lies beyond the end of the file.
void streamSamples(float origin, float last);

// The same, one pass at a time: the command, the position, the byte, the sample. It serves
// a port that wants each access as it is made and a counter that does not only grow, and
// it is the measure the quicker way of streamSamples is held to.
void streamSamplesOneByOne(float origin, float last);

// The position of the sample at counter: the exact sum of origin and counter, rounded once.
// Throws ErrorTrap for one beyond the reach of a position, with the offset it stands for.
std::int32_t samplePosition(float origin, float counter);
