#pragma once

#include <cstddef>
#include <cstdint>

// The Sound Blaster DSP at base port 0x220, driven in direct mode. Nothing here waits
// for the card or checks that one answers.

// Resets the DSP and turns its speaker on: three writes and twenty reads.
void resetDsp();

// Writes the low 8 bits of value, rounded halves to even, to the write port. Throws
// ErrorTrap when value lies outside -32768 to 32767.
void writeDsp(float value);

// Writes the direct-output command 0x10 and then the sample, for each of count samples.
void writeDspSamples(const std::uint8_t* samples, std::size_t count);

// Whether writeDspSamples reaches the card in one piece; where it does not (a port log),
// each byte had better go by writeDsp as it is made.
bool dspTakesSampleRuns();
