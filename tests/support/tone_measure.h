#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What a recording holds: how long the tone sounds, its pitch, and the silences a sound server
// put into it. A player that is not scheduled in time leaves the server without frames, and
// the server plays silence until they come (an underrun); no frame is lost, the rest comes
// later. Such silences are not the tone, so neither its length nor its pitch counts them.
struct ToneMeasure {
    double sound_seconds = 0; // the stretches of tone added up, each from its first to its
                              // last sample louder than the threshold
    double frequency_hz = 0;  // full cycles counted within the stretches, per second of them
    int gaps = 0;             // silences within the sound that split it into stretches
    double gap_seconds = 0;   // their length added up
};

// Measures a recorded tone. Cycles are counted at upward crossings of +threshold after the
// signal was below -threshold, which keeps resampling ripple from counting twice. A tone
// is loud in every half cycle, so longest_quiet_seconds (a full cycle, say) without a loud
// sample between two loud ones is a gap, not part of the tone.
ToneMeasure measureTone(const std::vector<std::int16_t>& samples, std::uint32_t rate_hz,
                        std::int16_t threshold, double longest_quiet_seconds);

// Nine tenths of full scale: above the peaks of the tones the live tests play, below what an
// underrun filled with the wrong silence leaves.
constexpr std::int16_t kNearFullScale = 29491;

// The most consecutive samples at least threshold from zero: a server that fills an underrun
// with the wrong silence leaves such a run at full scale, which no tone below threshold does.
std::size_t longestRunBeyond(const std::vector<std::int16_t>& samples, std::int16_t threshold);
