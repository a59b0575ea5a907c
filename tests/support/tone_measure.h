#pragma once

#include <cstdint>
#include <vector>

// What a recording holds: how long it is not silent, and the pitch of what sounds.
struct ToneMeasure {
    double sound_seconds = 0;  // from the first to the last sample louder than the threshold
    double frequency_hz = 0;   // full cycles counted within that stretch, per second
};

// Measures a recorded tone; cycles are counted at upward crossings of +threshold after the
// signal was below -threshold, which keeps resampling ripple from counting twice.
ToneMeasure measureTone(const std::vector<std::int16_t>& samples, std::uint32_t rate_hz,
                        std::int16_t threshold);
