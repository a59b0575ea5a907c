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

TEST(OutputStage, ToneAndFirstImageFollowTheHoldAndTheButterworth)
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
            const double input = amplitudeAt(levels, kCardRateHz, tone_hz, kFrames / 10,
                                             kFrames * 9 / 10);

            const std::vector<std::int16_t> out = renderAll(model.filter, kCardRateHz, in, 4096);
            ASSERT_EQ(out.size(), 48000u);
            const std::size_t first = out.size() / 10;
            const std::size_t last = out.size() * 9 / 10;
            const double image_hz = kCardRateHz - tone_hz;
            const double tone_db =
                20.0 * std::log10(amplitudeAt(out, kOutputRateHz, tone_hz, first, last) / input);
            const double image_db =
                20.0 * std::log10(amplitudeAt(out, kOutputRateHz, image_hz, first, last) / input);
            // Far inside the half and whole decibel the ear allows, so that a cutoff a few
            // per cent off fails too.
            EXPECT_NEAR(tone_db, expectedStageGainDb(tone_hz, kCardRateHz, model.cutoff_hz),
                        kToleranceDb);
            EXPECT_NEAR(image_db, expectedStageGainDb(image_hz, kCardRateHz, model.cutoff_hz),
                        kToleranceDb);
        }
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

// A held level passes whole (a low-pass passes DC), silence stays silent, and a full-scale
// swing, which the filter's overshoot takes past 16 bits both ways, is clipped, not wrapped.
TEST(OutputStage, SteadyLevelsAndClipping)
{
    struct Case {
        const char* name;
        std::uint8_t low;  // a tenth of a second of this
        std::uint8_t high; // then a tenth of this
        std::int16_t low_settled;
        std::int16_t high_settled;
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
        {.name = "full swing",
         .low = 0,
         .high = 255,
         .low_settled = -32768,
         .high_settled = 32512,
         .least = -32768,
         .most = 32767},
    };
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
            EXPECT_NEAR(*low_least, c.low_settled, 2);
            EXPECT_NEAR(*low_most, c.low_settled, 2);
            const auto [high_least, high_most] = std::minmax_element(at(kHighStarts + kSettled),
                                                                     end);
            EXPECT_NEAR(*high_least, c.high_settled, 2);
            EXPECT_NEAR(*high_most, c.high_settled, 2);
            // Once risen, the high stretch never falls back below halfway: an overshoot past
            // 16 bits that wrapped would.
            const int halfway = (c.low_settled + c.high_settled) / 2;
            EXPECT_GE(*std::min_element(at(kHighStarts + kRisen), end), halfway);
            if (c.least) {
                EXPECT_EQ(*std::min_element(out.begin(), end), *c.least);
            }
            if (c.most) {
                EXPECT_EQ(*std::max_element(out.begin(), end), *c.most);
            }
        }
    }
}

} // namespace
