/*
 * Splits a recording into loud stretches separated by long quiet, then counts cycles inside each
 * stretch on its own. measureTone walks the samples once and closes a stretch at a gap or at the
 * end; cyclesIn rescans the closed stretch, so no counted cycle spans a gap. longestRunBeyond is a
 * separate scan for samples stuck far from zero.
 */
#include "support/tone_measure.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Cycles within samples [first, last] and the samples they span, from the first rise to the
// last; a cycle cut by a gap at either end is not counted.
struct Cycles {
    int count = 0;
    std::size_t span = 0;
};

Cycles cyclesIn(const std::vector<std::int16_t>& samples, std::size_t first, std::size_t last,
                std::int16_t threshold)
{
    std::size_t first_rise = 0;
    std::size_t last_rise = 0;
    int rises = 0;
    bool below = false;
    for (std::size_t i = first; i <= last; ++i) {
        if (samples[i] < -threshold) {
            below = true;
        } else if (below && samples[i] > threshold) {
            below = false;
            if (rises == 0)
                first_rise = i;
            last_rise = i;
            ++rises;
        }
    }
    // A single rise bounds no full cycle. Rises at 100, 276 and 452 give 2 cycles over 352
    // samples.
    if (rises < 2)
        return {};
    return {rises - 1, last_rise - first_rise};
}

} // namespace

ToneMeasure measureTone(const std::vector<std::int16_t>& samples, std::uint32_t rate_hz,
                        std::int16_t threshold, double longest_quiet_seconds)
{
    // The fraction is dropped: 0.004 s at 44100 Hz is 176.4, so 176 samples.
    const auto longest_quiet = static_cast<std::size_t>(longest_quiet_seconds * rate_hz);
    ToneMeasure measure;
    std::size_t sound_samples = 0;
    std::size_t gap_samples = 0;
    Cycles cycles;
    bool in_stretch = false;
    std::size_t stretch_first = 0;
    std::size_t previous_loud = 0;
    // Takes previous_loud as the stretch's end, so it must run before that or stretch_first moves
    // on.
    auto endStretch = [&] {
        sound_samples += previous_loud + 1 - stretch_first;
        Cycles in = cyclesIn(samples, stretch_first, previous_loud, threshold);
        cycles.count += in.count;
        cycles.span += in.span;
    };
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) <= threshold)
            continue;
        if (!in_stretch) {
            in_stretch = true;
            stretch_first = i;
        } else if (i - previous_loud > longest_quiet) {
            endStretch();
            ++measure.gaps;
            // Loud samples at 10 and 200 have 189 quiet ones between them.
            gap_samples += i - previous_loud - 1;
            stretch_first = i;
        }
        previous_loud = i;
    }
    if (!in_stretch)
        return measure;
    endStretch();
    measure.sound_seconds = static_cast<double>(sound_samples) / rate_hz;
    measure.gap_seconds = static_cast<double>(gap_samples) / rate_hz;
    // Unless some stretch holds two rises, the frequency stays 0.
    if (cycles.span > 0)
        measure.frequency_hz = cycles.count * static_cast<double>(rate_hz)
                               / static_cast<double>(cycles.span);
    return measure;
}

std::size_t longestRunBeyond(const std::vector<std::int16_t>& samples, std::int16_t threshold)
{
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const std::int16_t sample : samples) {
        // std::abs works on the sample promoted to int, so -32768 becomes 32768 and still counts.
        run = std::abs(sample) >= threshold ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}
