#include "platform/card/staged_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

// 5011 Hz: the sink renders 50 frames, 10 ms, at a time.
constexpr std::uint32_t kCardRateHz = 5011;
constexpr std::size_t kBlock = 50;

class CollectedSamples : public SoundSink {
public:
    void putSamples(const std::int16_t* samples, std::size_t count) override
    {
        taken.insert(taken.end(), samples, samples + count);
    }
    std::vector<std::int16_t> taken;
};

std::unique_ptr<OutputStage> openStage()
{
    std::unique_ptr<OutputStage> stage;
    const Status opened = OutputStage::open(OutputFilter::sb2, kCardRateHz, stage);
    EXPECT_TRUE(opened.ok()) << opened.reason();
    return stage;
}

// Frames that differ from one to the next, so that any two swapped change what is heard.
std::vector<std::uint8_t> rampFrames(std::size_t count)
{
    std::vector<std::uint8_t> frames(count);
    for (std::size_t i = 0; i < count; ++i)
        frames[i] = static_cast<std::uint8_t>(i * 37 % 251);
    return frames;
}

// Some frames held one at a time, then a run given at once: the samples are those of the
// stage given every frame in order, whatever is held when the run comes and however many
// whole blocks it holds.
TEST(StagedSink, KeepsTheFramesOrderWhenARunFollowsHeldFrames)
{
    struct Case {
        std::size_t single; // frames given one at a time first
        std::size_t run;    // then this many at once
    };
    const Case cases[] = {
        {1, kBlock},          {1, kBlock + 1},          {1, 2 * kBlock + 7},
        {1, kBlock - 1},      {kBlock - 1, kBlock},     {kBlock - 1, 2},
        {kBlock, kBlock + 3}, {kBlock + 1, 3 * kBlock}, {0, 2 * kBlock + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.single) + " one at a time, then " + std::to_string(c.run));
        const std::vector<std::uint8_t> frames = rampFrames(c.single + c.run);

        std::vector<std::int16_t> expected;
        std::unique_ptr<OutputStage> whole = openStage();
        ASSERT_TRUE(whole);
        ASSERT_TRUE(whole->render(frames.data(), frames.size(), expected).ok());
        ASSERT_TRUE(whole->finish(expected).ok());

        CollectedSamples samples;
        const SoundProblemReport report = [](const Status& problem) {
            ADD_FAILURE() << problem.reason();
        };
        StagedSink sink(openStage(), kCardRateHz, samples, report);
        for (std::size_t i = 0; i < c.single; ++i)
            sink.putFrame(frames[i]);
        sink.putFrames(frames.data() + c.single, c.run);
        sink.finish();
        EXPECT_EQ(samples.taken, expected);
    }
}

} // namespace
