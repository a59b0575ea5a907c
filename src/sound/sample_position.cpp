/*
 * Adds origin and counter into a 1-based file position, and works out an offset for the refusal
 * only when the in-range sum fails.
 */
#include "sound/sample_position.h"

#include <cmath>
#include <cstdint>

#include "services/files.h"
#include "services/numbers.h"

std::int32_t samplePosition(float origin, float counter)
{
    std::int32_t position = 0;
    if (sumToInt32InRange(origin, counter, position))
        return position;
    const Working offset = std::rint(Working{origin} + Working{counter}) - 1;
    if (offset > LastReachableOffset)
        refuseUnreachable(InputFile, "the sample", offset);
    // A sum that is too low, or NaN, fails the comparison above and is left to this conversion.
    return sumToInt32(origin, counter);
}

void refuseSamplePastEnd(std::int32_t position)
{
    // Positions count from 1, the offset in the line from 0.
    refusePastEnd(InputFile, "the sample", position - 1LL);
}
