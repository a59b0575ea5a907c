#pragma once

#include <cstddef>
#include <cstdint>

// An exact model of the play counter of -P and -R at their usual step: single precision,
// from 9 by 2.2f, kept here in units of 2^-23.
constexpr int kCounterUnitBits = 23;
constexpr std::int64_t kCounterUnit = std::int64_t{1} << kCounterUnitBits;

// The counter after that many steps, in units of kCounterUnit.
std::int64_t counterAfter(std::int64_t steps);

// How many samples a sound of size bytes plays: the counter runs while it is at most size.
std::int64_t framesFor(std::uint32_t size);

// The lump byte (from 0) that sample k plays: the position is the exact sum of the lump's
// offset and the counter, rounded half to even.
std::size_t lumpByteOfFrame(std::uint32_t lump_offset, std::int64_t k);
