// klaxmoor -P1 heard for real: a private sound server with a null sink, its monitor
// recorded while the program plays a sound recorded at 11025 Hz.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "support/pulse_server.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/tone_measure.h"
#include "support/wad_builder.h"

namespace {

constexpr double kRecordedRateHz = 11025; // how DOOM's sound lumps are sampled
constexpr double kToneHz = 441;
constexpr double kSeconds = 1.0;
constexpr double kCardRateHz = 5011; // the card's default clock
constexpr std::uint32_t kRecordRateHz = 44100;
constexpr std::size_t kLumpHeaderBytes = 8;

// A sound lump: its 8-byte header, then a sine of kToneHz as 8-bit unsigned samples.
std::string toneLump()
{
    std::string lump(kLumpHeaderBytes, '\0');
    auto samples = static_cast<std::size_t>(kRecordedRateHz * kSeconds);
    for (std::size_t i = 0; i < samples; ++i) {
        double phase = 2 * std::numbers::pi * kToneHz * static_cast<double>(i) / kRecordedRateHz;
        lump += static_cast<char>(std::lround(128 + 100 * std::sin(phase)));
    }
    return lump;
}

// A private sound server of each kind and a folder whose DOOM2.WAD holds the tone as sound 1;
// each case starts the recorder at its rate, plays the sound and checks what the sink heard.
class LivePlayback : public ::testing::TestWithParam<SoundServerKind> {
protected:
    void SetUp() override
    {
        if (const std::string missing = PulseServer::missingPrograms(GetParam()); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_EQ(server_.start(), "");
        const std::size_t sound_1 = soundEntryIndex(0, 1);
        folder_.write("DOOM2.WAD",
                      WadBuilder(sound_1 + 1).anchor(0).entry(sound_1, "DSTONE", lump_).bytes());
    }

    // A run in the folder that reaches this server alone, the card's own variables unset and
    // extra set as given.
    RunOptions runOptions(const Environment& extra) const
    {
        RunOptions options{.folder = folder_.path(),
                           .env = {{"KLAXMOOR_DSP", std::nullopt},
                                   {"KLAXMOOR_DSP_RATE", std::nullopt}}};
        for (const auto& [name, value] : extra)
            options.env[name] = value;
        for (const auto& [name, value] : server_.clientEnvironment())
            options.env[name] = value;
        return options;
    }

    // Checks that the recording, taken at record_rate_hz, holds the tone at its pitch for as
    // long as the card's clock plays the lump; returns the measure for the test's report.
    ToneMeasure expectToneHeard(std::uint32_t record_rate_hz)
    {
        // A cycle without a loud sample is a silence the server played while the program was
        // not scheduled, not part of the sound.
        constexpr std::int16_t kThreshold = 4000;
        ToneMeasure tone = measureTone(server_.stopRecording(), record_rate_hz, kThreshold,
                                       1 / kToneHz);
        // One frame per 2.2 bytes of the lump from its ninth on, at the card's clock.
        double frames = std::floor(static_cast<double>(lump_.size() - 9) / 2.2) + 1;
        double expected_seconds = frames / kCardRateHz;
        EXPECT_NEAR(tone.sound_seconds, expected_seconds, expected_seconds * 0.1);
        EXPECT_NEAR(tone.frequency_hz, kToneHz, kToneHz * 0.03);
        return tone;
    }

    PulseServer server_{GetParam()};
    TempFolder folder_;
    const std::string lump_ = toneLump();
};

TEST_P(LivePlayback, SoundIsHeardAtItsRecordedPitchAndLength)
{
    // The recorder first: until a low-latency stream is connected a fresh null sink
    // renders ahead of real time.
    ASSERT_EQ(server_.startRecording(kRecordRateHz), "");

    RunResult run = runKlaxmoor({"-P1"}, runOptions({}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const ToneMeasure tone = expectToneHeard(kRecordRateHz);
    RecordProperty("seconds", std::to_string(tone.sound_seconds));
    RecordProperty("hz", std::to_string(tone.frequency_hz));
    RecordProperty("gaps", std::to_string(tone.gaps));
    RecordProperty("gap_seconds", std::to_string(tone.gap_seconds));
}

// Through the 2.0 board's output stage the stream is 16-bit at 48 kHz, and the sound keeps the
// pitch and length the card's clock gives it.
TEST_P(LivePlayback, ThroughABoardsOutputStageTheSoundIsHeardAt48kHzAtItsPitchAndLength)
{
    constexpr std::uint32_t kStageRateHz = 48000;
    ASSERT_EQ(server_.startRecording(kStageRateHz), "");

    const StartedRun started = startKlaxmoor({"-P1"}, runOptions({{"KLAXMOOR_DSP_FILTER", "sb2"}}));
    // The stream's format as the server has it, looked at while the sound plays.
    std::string streams;
    for (int tries = 0; tries < 100 && streams.empty(); ++tries) {
        streams = server_.listPlayingFormats();
        if (streams.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RunResult run = finishRun(started);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_NE(streams.find("\ts16le 1ch 48000Hz\n"), std::string::npos) << streams;
    const ToneMeasure tone = expectToneHeard(kStageRateHz);
    RecordProperty("seconds", std::to_string(tone.sound_seconds));
    RecordProperty("hz", std::to_string(tone.frequency_hz));
}

// The sound's last frame is followed by silence: the server's buffer runs out after it, and
// what fills the rest of its last period is never full scale.
TEST_P(LivePlayback, SoundEndsInSilence)
{
    ASSERT_EQ(server_.startRecording(kRecordRateHz), "");

    RunResult run = runKlaxmoor({"-P1"}, runOptions({}));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::int16_t> recording = server_.stopRecording();
    // The tone's peaks stay below it (100/128 of full scale); a millisecond of it is no tone.
    const std::size_t run_samples = longestRunBeyond(recording, kNearFullScale);
    EXPECT_LT(run_samples, kRecordRateHz / 1000)
        << static_cast<double>(run_samples) * 1000 / kRecordRateHz << " ms at full scale";
    // The recording holds the sound, so that the silence after it counts.
    const ToneMeasure tone = measureTone(recording, kRecordRateHz, 4000, 1 / kToneHz);
    EXPECT_GT(tone.sound_seconds, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Servers, LivePlayback, ::testing::ValuesIn(kSoundServers),
                         SoundServerCaseName());

} // namespace
