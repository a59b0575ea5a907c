#include "platform/card/output_stage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "support/stage_response.h"

namespace {

constexpr std::uint32_t kCardRateHz = 5011;
constexpr double kOutputRateHz = 48000.0;

struct Model {
    const char* name;
    OutputFilter filter;
    double cutoff_hz; // the boards' published output-filter corners
};

const Model kModels[] = {
    {"sb1", OutputFilter::sb1, 3800.0},
    {"sb2", OutputFilter::sb2, 4800.0},
    {"sbpro", OutputFilter::sbpro, 3200.0},
};

std::vector<std::uint8_t> tone(double frequency_hz, double amplitude, std::size_t frames)
{
    std::vector<std::uint8_t> bytes(frames);
    for (std::size_t i = 0; i < frames; ++i)
        bytes[i] = static_cast<std::uint8_t>(
            128.0
            + std::rint(amplitude
                        * std::sin(2.0 * std::numbers::pi * frequency_hz * static_cast<double>(i)
                                   / kCardRateHz)));
    return bytes;
}

// All the stage makes of frames, given to it count at a time.
std::vector<std::int16_t> renderAll(OutputFilter filter, std::uint32_t rate_hz,
                                    const std::vector<std::uint8_t>& frames, std::size_t count)
{
    std::unique_ptr<OutputStage> stage;
    const Status opened = OutputStage::open(filter, rate_hz, stage);
    EXPECT_TRUE(opened.ok()) << opened.reason();
    std::vector<std::int16_t> out;
    if (!opened.ok())
        return out;
    for (std::size_t first = 0; first < frames.size(); first += count) {
        const Status rendered = stage->render(frames.data() + first,
                                              std::min(count, frames.size() - first), out);
        EXPECT_TRUE(rendered.ok()) << rendered.reason();
    }
    const Status finished = stage->finish(out);
    EXPECT_TRUE(finished.ok()) << finished.reason();
    return out;
}

TEST(OutputStage, ToneAndFirstImageFollowTheHoldAndTheButterworthInLevelAndTime)
{
    const double kAmplitude = 100.0;
    const double kToleranceDb = 0.1;
    const std::size_t kFrames = kCardRateHz; // one second
    const double tones_hz[] = {1000.0, 2000.0};
    for (const Model& model : kModels) {
        for (const double tone_hz : tones_hz) {
            SCOPED_TRACE(std::string(model.name) + " " + std::to_string(tone_hz) + " Hz");
            const std::vector<std::uint8_t> in = tone(tone_hz, kAmplitude, kFrames);
            // The input's level as the bytes hold it, scaled to 16 bits, over the same
            // stretch of time as the output is measured: its middle, past either edge.
            std::vector<double> levels(in.size());
            std::transform(in.begin(), in.end(), levels.begin(),
                           [](std::uint8_t u) { return (u - 128.0) * 256.0; });
            const auto input = [&](double frequency_hz) {
                return componentAt(levels, kCardRateHz, frequency_hz, kFrames / 10,
                                   kFrames * 9 / 10);
            };

            const std::vector<std::int16_t> out = renderAll(model.filter, kCardRateHz, in, 4096);
            ASSERT_EQ(out.size(), 48000u);
            const std::size_t first = out.size() / 10;
            const std::size_t last = out.size() * 9 / 10;
            // The output's component beside the model's of the input's.
            const auto ratio = [&](double frequency_hz) {
                return componentAt(out, kOutputRateHz, frequency_hz, first, last)
                       / (input(frequency_hz)
                          * expectedStageResponse(frequency_hz, kCardRateHz, model.cutoff_hz));
            };
            const double image_hz = kCardRateHz - tone_hz;
            for (const double frequency_hz : {tone_hz, image_hz}) {
                SCOPED_TRACE(std::to_string(frequency_hz) + " Hz");
                const std::complex<double> off = ratio(frequency_hz);
                // Far inside the half and whole decibel the ear allows, so that a cutoff a few
                // per cent off fails too.
                EXPECT_NEAR(20.0 * std::log10(std::abs(off)), 0.0, kToleranceDb);
                // Late, in output samples: a hundredth, where a step of the filter's own
                // (1 / (5011 * 20) s) is half a sample.
                EXPECT_NEAR(-std::arg(off) / (2.0 * std::numbers::pi * frequency_hz)
                                * kOutputRateHz,
                            0.0, 0.01);
            }
        }
    }
}

// The hold's images past the first, as the model has them, and above 24 kHz nothing that
// comes back below it. At a card rate of 11025 Hz a 3000 Hz tone's second image, at
// 2 * 11025 - 3000 = 19050 Hz, lies high in the output's band, and the one above it, at
// 25050 Hz, lies past its half rate: let through, or folded back at the intermediate rate,
// it would be heard at 48000 - 25050 = 22950 Hz, where the model has nothing.
TEST(OutputStage, SecondImageFollowsTheModelAndNothingFoldsBack)
{
    const std::uint32_t kRateHz = 11025;
    const double kToneHz = 3000.0;
    const double second_image_hz = 2.0 * kRateHz - kToneHz;
    const double folded_hz = kOutputRateHz - (2.0 * kRateHz + kToneHz);
    std::vector<std::uint8_t> in(kRateHz); // one second
    std::vector<double> levels(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<std::uint8_t>(
            128.0
            + std::rint(
                100.0
                * std::sin(2.0 * std::numbers::pi * kToneHz * static_cast<double>(i) / kRateHz)));
        levels[i] = (in[i] - 128.0) * 256.0;
    }
    const std::size_t frames = in.size();
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.name);
        const std::vector<std::int16_t> out = renderAll(model.filter, kRateHz, in, 4096);
        ASSERT_EQ(out.size(), 48000u);
        const std::size_t first = out.size() / 10;
        const std::size_t last = out.size() * 9 / 10;
        const auto input = [&](double frequency_hz) {
            return componentAt(levels, kRateHz, frequency_hz, frames / 10, frames * 9 / 10);
        };
        const auto output = [&](double frequency_hz) {
            return componentAt(out, kOutputRateHz, frequency_hz, first, last);
        };
        const double image_db =
            20.0
            * std::log10(
                std::abs(output(second_image_hz)
                         / (input(second_image_hz)
                            * expectedStageResponse(second_image_hz, kRateHz, model.cutoff_hz))));
        // 40 dB or more down, and yet a tenth of a decibel from the model.
        EXPECT_NEAR(image_db, 0.0, 0.1);
        const double folded_db =
            20.0 * std::log10(std::abs(output(folded_hz)) / std::abs(input(kToneHz)));
        EXPECT_LT(folded_db, -90.0);
    }
}

TEST(OutputStage, LastsAsLongAsTheInputToASample)
{
    struct Case {
        std::uint32_t rate_hz;
        std::size_t frames;
        std::size_t chunk; // frames given at a time
    };
    const Case cases[] = {
        {5011, 0, 1},          {5011, 1, 1},        {5011, 2, 1},       {5011, 7, 3},
        {5011, 2506, 256}, // as long as sound 1 of the demo data plays at the step 2.2
        {5011, 5011, 512},     {5011, 14836, 1024}, {5011, 30000, 7},   {11025, 11025, 4096},
        {11025, 12345, 1000},  {1000, 333, 50},     {8000, 24001, 777}, {44100, 4410, 4410},
        {192000, 19200, 4096}, {192000, 5, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate_hz) + " Hz, " + std::to_string(c.frames) + " frames by "
                     + std::to_string(c.chunk));
        const std::vector<std::uint8_t> in(c.frames, 200);
        const std::vector<std::int16_t> out = renderAll(OutputFilter::sb2, c.rate_hz, in, c.chunk);
        const double seconds_in = static_cast<double>(c.frames) / c.rate_hz;
        EXPECT_EQ(out.size(), static_cast<std::size_t>(std::llround(seconds_in * kOutputRateHz)));
        EXPECT_LE(std::abs(static_cast<double>(out.size()) / kOutputRateHz - seconds_in), 0.001);
    }
}

TEST(OutputStage, IsTheSameHoweverTheFramesArrive)
{
    std::vector<std::uint8_t> in(12000);
    std::uint32_t seed = 12345;
    for (std::uint8_t& byte : in) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    const std::vector<std::int16_t> whole = renderAll(OutputFilter::sbpro, kCardRateHz, in,
                                                      in.size());
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{333}, std::size_t{1024}, std::size_t{5000}}) {
        SCOPED_TRACE("by " + std::to_string(chunk));
        EXPECT_EQ(renderAll(OutputFilter::sbpro, kCardRateHz, in, chunk), whole);
    }
}

// A held level passes at the stage's level (a low-pass passes DC), silence stays silent, and
// a full-scale swing, which the filter's overshoot takes past where it settles, stays inside
// 16 bits both ways: neither clipped nor wrapped.
TEST(OutputStage, SteadyLevelsAndNoClipping)
{
    struct Case {
        const char* name;
        std::uint8_t low;   // a tenth of a second of this
        std::uint8_t high;  // then a tenth of this
        double low_settled; // 16-bit, before the stage's level
        double high_settled;
        std::optional<std::int16_t> least; // over the whole output but its end
        std::optional<std::int16_t> most;
    };
    const Case cases[] = {
        {.name = "silence",
         .low = 128,
         .high = 128,
         .low_settled = 0,
         .high_settled = 0,
         .least = 0,
         .most = 0},
        {.name = "held level", .low = 228, .high = 228, .low_settled = 25600, .high_settled = 25600},
        {.name = "step", .low = 28, .high = 228, .low_settled = -25600, .high_settled = 25600},
        {.name = "full swing", .low = 0, .high = 255, .low_settled = -32768, .high_settled = 32512},
    };
    const double level = std::pow(10.0, kStageLevelDb / 20.0);
    // 501 frames of each at 5011 Hz: the high stretch starts at 48000 * 501 / 5011 = 4799.04.
    const std::size_t kHighStarts = 4799;
    const std::size_t kSettled = 2400; // samples from a stretch's start to its second half
    // An eighth of a millisecond: the step response of a 3.2 kHz Butterworth is halfway up in
    // about 0.2 / 3200 s, a sixteenth; the overshoot that follows peaks later, at
    // sqrt(2) / (2 fc), within the next few samples.
    const std::size_t kRisen = 6;
    // The resampler's filter is linear-phase: it rings for some milliseconds before and after
    // a sharp edge, as before the step and at the input's dead stop at its end. The last
    // 10 ms before each are left out.
    const std::size_t kRinging = 480;
    for (const Model& model : kModels) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(model.name) + " " + c.name);
            std::vector<std::uint8_t> in(kCardRateHz / 10, c.low);
            in.resize(2 * in.size(), c.high);
            const std::vector<std::int16_t> out = renderAll(model.filter, kCardRateHz, in, 256);
            ASSERT_EQ(out.size(), 9598u); // 1002 frames at 5011 Hz
            const auto at = [&](std::size_t i) {
                return out.begin() + static_cast<std::ptrdiff_t>(i);
            };
            const auto end = out.end() - kRinging;
            const auto [low_least, low_most] = std::minmax_element(at(kSettled),
                                                                   at(kHighStarts - kRinging));
            EXPECT_NEAR(*low_least, c.low_settled * level, 2);
            EXPECT_NEAR(*low_most, c.low_settled * level, 2);
            const auto [high_least, high_most] = std::minmax_element(at(kHighStarts + kSettled),
                                                                     end);
            EXPECT_NEAR(*high_least, c.high_settled * level, 2);
            EXPECT_NEAR(*high_most, c.high_settled * level, 2);
            // Once risen, the high stretch never falls back below halfway: an overshoot past
            // 16 bits that wrapped would.
            const double halfway = std::rint((c.low_settled + c.high_settled) / 2 * level);
            EXPECT_GE(*std::min_element(at(kHighStarts + kRisen), end), halfway);
            // Nor does anything reach the ends of the range, where it would have been clipped.
            const auto [lowest, highest] = std::minmax_element(out.begin(), out.end());
            EXPECT_GT(*lowest, -32768);
            EXPECT_LT(*highest, 32767);
            if (c.least) {
                EXPECT_EQ(*std::min_element(out.begin(), end), *c.least);
            }
            if (c.most) {
                EXPECT_EQ(*std::max_element(out.begin(), end), *c.most);
            }
        }
    }
}

// The worst a full-scale input can do. At a card rate that divides 48 kHz, d = 48000 / rate
// samples to a frame, the stage does to frame k at sample m what it does to frame k + 1 at
// sample m + d, so its response to one frame says which of the rails each frame should hold
// for a chosen sample to come out the highest, or lowest, it can. Even that stays inside 16
// bits, and within a decibel of their ends: the pattern is as bad as the headroom is for.
TEST(OutputStage, TheWorstFullScalePatternIsNotClipped)
{
    const std::size_t kFrames = 4800;
    const std::size_t kAt = 2400; // the frame whose start is made the highest
    for (const std::uint32_t rate_hz : {8000u, 16000u, 24000u, 48000u}) {
        const std::size_t d = 48000 / rate_hz;
        for (const Model& model : kModels) {
            SCOPED_TRACE(std::string(model.name) + " at " + std::to_string(rate_hz) + " Hz");
            std::vector<std::uint8_t> pulse(kFrames, 128);
            pulse[kAt] = 255;
            const std::vector<std::int16_t> response = renderAll(model.filter, rate_hz, pulse, 480);
            ASSERT_EQ(response.size(), kFrames * d);
            for (const bool up : {true, false}) {
                SCOPED_TRACE(up ? "up" : "down");
                // Frame k reaches sample kAt * d as frame kAt reaches sample (2 kAt - k) d.
                std::vector<std::uint8_t> pattern(kFrames);
                for (std::size_t k = 0; k < kFrames; ++k) {
                    const bool raises = k <= 2 * kAt && (2 * kAt - k) * d < response.size()
                                        && response[(2 * kAt - k) * d] > 0;
                    pattern[k] = raises == up ? 255 : 0;
                }
                const std::vector<std::int16_t> out = renderAll(model.filter, rate_hz, pattern,
                                                                480);
                ASSERT_EQ(out.size(), kFrames * d);
                const std::int16_t at = out[kAt * d];
                const double peak = up ? at / 32767.0 : at / -32768.0;
                EXPECT_LT(peak, 1.0);
                EXPECT_GT(peak, std::pow(10.0, -1.0 / 20.0));
            }
        }
    }
}

} // namespace
