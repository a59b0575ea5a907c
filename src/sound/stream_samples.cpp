// The sample loop as the program runs it, one pass a sample; the quicker way of playing it
// many samples to a card access is src/sound/sample_runs.cpp, held to this loop.

#include "sound/stream_samples.h"

#include <cmath>
#include <cstdint>

#include "platform/card/dsp_registers.h"
#include "services/files.h"
#include "services/numbers.h"
#include "services/program_values.h"
#include "sound/dsp_driver.h"
#include "sound/sample_runs.h"

namespace {

// A sound lump begins with an 8-byte header (format, rate, length), so play starts at 9.
constexpr float kFirstSample = 9;

// The test before each pass: up to last, or down to it for a negative step.
bool passRuns(float counter, float last, float step)
{
    return step < 0 ? counter >= last : counter <= last;
}

} // namespace

std::int32_t samplePosition(float origin, float counter)
{
    std::int32_t position = 0;
    if (sumToInt32InRange(origin, counter, position))
        return position;
    const Working offset = std::rint(Working{origin} + Working{counter}) - 1;
    if (offset > LastReachableOffset)
        refuseUnreachable(InputFile, "the sample", offset);
    return sumToInt32(origin, counter);
}

void streamSamples(float origin, float last)
{
    const float step = PlayStep;
    // Both playback actions give a whole origin (the lump's position, or 0) and, but for a
    // negative speed, a growing counter.
    if (takesSampleRuns(origin, step))
        streamSampleRuns(origin, kFirstSample, last, step);
    else
        streamSamplesOneByOne(origin, last);
}

void streamSamplesOneByOne(float origin, float last)
{
    const float step = PlayStep;
    float counter = kFirstSample;
    // The test comes before each pass, so a counter already past last plays nothing.
    while (passRuns(counter, last, step)) {
        // The direct-output command, then the position: the exact sum, rounded once.
        writeDsp(kDspDirectOutput8);
        const std::int32_t position = samplePosition(origin, counter);
        // Seek there and read one byte; none there is the trap, after the command went out.
        const int sample = readByteAt(InputFile, position);
        if (sample < 0)
            refusePastEnd(InputFile, "the sample", position - 1LL);
        writeDsp(static_cast<float>(sample));
        // The counter plus the step, rounded once to single precision (IEEE addition).
        const float next = counter + step;
        // A step too small to move the counter would replay this sample forever.
        if (next == counter)
            return;
        counter = next;
    }
}
