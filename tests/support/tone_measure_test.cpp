// The live tests judge the program by this measure, so it is checked on recordings made up
// here: a sine of known pitch and length, with the silences a sound server puts in when the
// player is late.
#include "support/tone_measure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace {

constexpr std::uint32_t kRateHz = 44100;
constexpr double kToneHz = 250;
constexpr double kAmplitude = 25000;
constexpr std::int16_t kThreshold = 4000;

// A piece of a recording: seconds of the tone, which goes on in phase after each silence as
// after an underrun, or seconds held at one level: silence, or the full scale that an underrun
// filled with the wrong silence leaves.
struct Piece {
    double seconds;
    std::optional<std::int16_t> level; // none for the tone
};

Piece tone(double seconds)
{
    return {seconds, std::nullopt};
}

Piece silence(double seconds)
{
    return {seconds, 0};
}

Piece fullScale(double seconds)
{
    return {seconds, INT16_MIN};
}

std::vector<std::int16_t> recording(const std::vector<Piece>& pieces)
{
    std::vector<std::int16_t> samples;
    std::size_t tone_sample = 0;
    for (const Piece& piece : pieces) {
        const auto count = static_cast<std::size_t>(std::lround(piece.seconds * kRateHz));
        for (std::size_t i = 0; i < count; ++i) {
            if (piece.level) {
                samples.push_back(*piece.level);
                continue;
            }
            const double phase = 2 * std::numbers::pi * kToneHz * static_cast<double>(tone_sample++)
                                 / kRateHz;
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
        {"whole", {silence(0.2), tone(1.0), silence(0.3)}, 1.0, 0, 0},
        {"one gap", {tone(0.5), silence(0.25), tone(0.5)}, 1.0, 1, 0.25},
        {"gaps mid-cycle",
         {tone(0.3013), silence(0.04), tone(0.2), silence(0.0071), tone(0.4987)},
         1.0,
         2,
         0.0471},
        // Shorter than a cycle: within the tone's quiet, so not told apart from it.
        {"a dropout shorter than a cycle", {tone(0.5), silence(0.002), tone(0.5)}, 1.002, 0, 0},
    };
    for (const MeasureCase& c : cases) {
        SCOPED_TRACE(c.label);
        const ToneMeasure measured = measureTone(recording(c.pieces), kRateHz, kThreshold,
                                                 1 / kToneHz);
        EXPECT_NEAR(measured.sound_seconds, c.sound_seconds, kSecondsNear);
        EXPECT_EQ(measured.gaps, c.gaps);
        EXPECT_NEAR(measured.gap_seconds, c.gap_seconds, kSecondsNear);
        // The short dropout stretches one cycle by 2 ms in 250.
        EXPECT_NEAR(measured.frequency_hz, kToneHz, kToneHz * 0.005);
    }
}

TEST(LongestRunBeyond, CountsTheFullScaleRunsAndNotTheTonesPeaks)
{
    const struct {
        const char* label;
        std::vector<Piece> pieces;
        std::size_t longest;
    } cases[] = {
        {"the tone alone", {silence(0.1), tone(1.0), silence(0.1)}, 0},
        {"12 ms after the tone", {tone(0.5), fullScale(0.012), silence(0.1)}, 529},
        {"within the tone", {tone(0.5), fullScale(0.005), tone(0.5)}, 221},
        {"the longer of two", {fullScale(0.002), silence(0.01), fullScale(0.004), tone(0.1)}, 176},
        {"nothing", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(longestRunBeyond(recording(c.pieces), kNearFullScale), c.longest);
    }
}

} // namespace
