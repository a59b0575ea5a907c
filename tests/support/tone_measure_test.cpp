// The live tests judge the program by this measure, so it is checked on recordings made up
// here: a sine of known pitch and length, with the silences a sound server puts in when the
// player is late.
#include "support/tone_measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr std::uint32_t kRateHz = 44100;
constexpr double kToneHz = 250;
constexpr double kAmplitude = 25000;
constexpr std::int16_t kThreshold = 4000;

// seconds of the tone, continuing in phase after each silence as an underrun leaves it.
struct Piece {
    double seconds;
    bool silent;
};

std::vector<std::int16_t> recording(const std::vector<Piece>& pieces)
{
    std::vector<std::int16_t> samples;
    std::size_t tone_sample = 0;
    for (const Piece& piece : pieces) {
        const auto count = static_cast<std::size_t>(std::lround(piece.seconds * kRateHz));
        for (std::size_t i = 0; i < count; ++i) {
            if (piece.silent) {
                samples.push_back(0);
                continue;
            }
            const double phase = 2 * std::numbers::pi * kToneHz * static_cast<double>(tone_sample++) / kRateHz;
            samples.push_back(static_cast<std::int16_t>(std::lround(kAmplitude * std::sin(phase))));
        }
    }
    return samples;
}

struct MeasureCase {
    const char* label;
    std::vector<Piece> pieces;
    double sound_seconds;
    int gaps;
    double gap_seconds;
};

TEST(MeasureTone, SilencesWithinTheSoundCountNeitherAsLengthNorAsCycles)
{
    // A sample is 23 us and the threshold cuts a little off each stretch's ends.
    constexpr double kSecondsNear = 0.001;
    const MeasureCase cases[] = {
        {"whole", {{0.2, true}, {1.0, false}, {0.3, true}}, 1.0, 0, 0},
        {"one gap", {{0.5, false}, {0.25, true}, {0.5, false}}, 1.0, 1, 0.25},
        {"gaps mid-cycle",
         {{0.3013, false}, {0.04, true}, {0.2, false}, {0.0071, true}, {0.4987, false}},
         1.0, 2, 0.0471},
        // Shorter than a cycle: within the tone's quiet, so not told apart from it.
        {"a dropout shorter than a cycle", {{0.5, false}, {0.002, true}, {0.5, false}}, 1.002, 0, 0},
    };
    for (const MeasureCase& c : cases) {
        SCOPED_TRACE(c.label);
        const ToneMeasure tone = measureTone(recording(c.pieces), kRateHz, kThreshold, 1 / kToneHz);
        EXPECT_NEAR(tone.sound_seconds, c.sound_seconds, kSecondsNear);
        EXPECT_EQ(tone.gaps, c.gaps);
        EXPECT_NEAR(tone.gap_seconds, c.gap_seconds, kSecondsNear);
        // The short dropout stretches one cycle by 2 ms in 250.
        EXPECT_NEAR(tone.frequency_hz, kToneHz, kToneHz * 0.005);
    }
}

} // namespace
