#include "support/tone_measure.h"

#include <cstdlib>

ToneMeasure measureTone(const std::vector<std::int16_t>& samples, std::uint32_t rate_hz,
                        std::int16_t threshold)
{
    ToneMeasure measure;
    std::size_t first = samples.size();
    std::size_t last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > threshold) {
            if (first == samples.size())
                first = i;
            last = i;
        }
    }
    if (first == samples.size())
        return measure;
    measure.sound_seconds = static_cast<double>(last + 1 - first) / rate_hz;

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
    // Cycles between the first and last rise, over the time between them.
    if (rises >= 2)
        measure.frequency_hz = (rises - 1) * static_cast<double>(rate_hz) / static_cast<double>(last_rise - first_rise);
    return measure;
}
