#pragma once

#include <cstdint>

// Where the sample loop's samples lie in the input file, for both ways of playing it: one by
// one (stream_samples.cpp) and in runs (sample_runs.cpp).

// A sound lump begins with an 8-byte header (format, rate, length), so play starts at 9.
constexpr float kFirstSample = 9;

// The position of the sample at counter: the exact sum of origin and counter, rounded once.
// Throws ErrorTrap for one beyond the reach of a position, with the offset it stands for.
std::int32_t samplePosition(float origin, float counter);

// Throws ErrorTrap with the line that says the sample at position lies past the input
// file's end.
[[noreturn]] void refuseSamplePastEnd(std::int32_t position);
