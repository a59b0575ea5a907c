#include "sound/stream_samples.h"

#include <cstddef>
#include <cstdint>

#include "platform/card/dsp_registers.h"
#include "services/files.h"
#include "services/numbers.h"
#include "services/program_values.h"
#include "services/text.h"
#include "sound/dsp_driver.h"

namespace {

// A sound lump begins with an 8-byte header (format, rate, length), so play starts at 9.
constexpr float kFirstSample = 9;
constexpr std::size_t kRunSamples = 512;

enum class RunEnd { full, lastSample, slowSample };

struct RunFill {
    RunEnd end;
    float counter;
    std::size_t count;
};

// Adds to run from filled on the samples that lie in what was read already, moving the
// counter on past each, until the run is full, the last sample is in, or a sample needs a
// read or lies out of range (the counter stays there). It throws nothing and stays out of
// line, so that the counter lives in a register and not in memory across card calls.
[[gnu::noinline]] RunFill fillRun(std::uint8_t* run, std::size_t filled, float at, float origin,
                                  float last, float step)
{
    RunEnd end = RunEnd::full;
    while (filled < kRunSamples) {
        if (!(step < 0 ? at >= last : at <= last)) {
            end = RunEnd::lastSample;
            break;
        }
        std::int32_t position = 0;
        int sample = -1;
        if (sumToInt32InRange(origin, at, position))
            sample = bufferedByteAt(InputFile, position);
        if (sample < 0) {
            end = RunEnd::slowSample;
            break;
        }
        run[filled++] = static_cast<std::uint8_t>(sample);
        // The sum of two reals, rounded once to single precision (IEEE addition).
        float next = at + step;
        // A step too small to move the counter would replay this sample forever.
        if (next == at) {
            end = RunEnd::lastSample;
            break;
        }
        at = next;
    }
    return {end, at, filled};
}

} // namespace

void streamSamples(float origin, float last)
{
    const float step = PlayStep;
    // Samples go to the card in runs: one call per run rather than two per sample.
    std::uint8_t run[kRunSamples];
    std::size_t count = 0;
    float counter = kFirstSample;
    for (;;) {
        RunEnd end = RunEnd::full;
        try {
            RunFill fill = fillRun(run, count, counter, origin, last, step);
            end = fill.end;
            counter = fill.counter;
            count = fill.count;
            if (end == RunEnd::slowSample) {
                int sample = readByteAt(InputFile, sumToInt32(origin, counter));
                if (sample < 0)
                    static_cast<void>(byteValue("")); // past the end: the error of a missing byte
                run[count++] = static_cast<std::uint8_t>(sample);
                float next = counter + step;
                if (next == counter)
                    end = RunEnd::lastSample;
                counter = next;
            }
        } catch (...) {
            // The samples before and then this one's command alone reach the card, as they
            // would one by one.
            writeDspSamples(run, count);
            writeDsp(kDspDirectOutput8);
            throw;
        }
        if (end == RunEnd::slowSample && count < kRunSamples)
            continue;
        writeDspSamples(run, count);
        count = 0;
        if (end == RunEnd::lastSample)
            return;
    }
}
