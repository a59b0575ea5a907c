// The sample loop as the program runs it, one pass a sample; the quicker way of playing it
// many samples to a card access is src/sound/sample_runs.cpp, held to this loop. Where the
// samples lie is src/sound/sample_position.cpp, which both ways share.

#include "sound/stream_samples.h"

#include <cstdint>

#include "platform/card/dsp_registers.h"
#include "services/files.h"
#include "services/program_values.h"
#include "sound/dsp_driver.h"
#include "sound/sample_position.h"
#include "sound/sample_runs.h"

namespace {

// The test before each pass: up to last, or down to it for a negative step.
bool passRuns(float counter, float last, float step)
{
    return step < 0 ? counter >= last : counter <= last;
}

} // namespace

void streamSamples(float origin, float last)
{
    // The step is read here once and handed to whichever way plays the loop, as origin and
    // last are: neither way reads the program-wide value itself.
    const float step = PlayStep;
    // Both playback actions give a whole origin (the lump's position, or 0) and, but for a
    // negative speed, a growing counter.
    if (takesSampleRuns(origin, step))
        streamSampleRuns(origin, last, step);
    else
        streamSamplesOneByOne(origin, last, step);
}

void streamSamplesOneByOne(float origin, float last, float step)
{
    float counter = kFirstSample;
    // The test comes before each pass, so a counter already past last plays nothing.
    while (passRuns(counter, last, step)) {
        // The direct-output command, then the position: the exact sum, rounded once.
        writeDsp(kDspDirectOutput8);
        const std::int32_t position = samplePosition(origin, counter);
        // Seek there and read one byte; none there is the trap, after the command went out.
        const int sample = readByteAt(InputFile, position);
        if (sample < 0)
            refuseSamplePastEnd(position);
        writeDsp(static_cast<float>(sample));
        // The counter plus the step, rounded once to single precision (IEEE addition).
        const float next = counter + step;
        // A step too small to move the counter would replay this sample forever.
        if (next == counter)
            return;
        counter = next;
    }
}
