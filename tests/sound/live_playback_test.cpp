// klaxmoor -P1 heard for real: a private sound server with a null sink, its monitor
// recorded while the program plays a sound recorded at 11025 Hz.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>

#include "support/pulse_server.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/tone_measure.h"
#include "support/wad_builder.h"

namespace {

constexpr double kRecordedRateHz = 11025; // how DOOM's sound lumps are sampled
constexpr double kToneHz = 441;
constexpr double kSeconds = 1.0;
constexpr double kCardRateHz = 5011;      // the card's default clock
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

TEST(LivePlayback, SoundIsHeardAtItsRecordedPitchAndLength)
{
    if (!PulseServer::installed())
        GTEST_SKIP() << "pulseaudio is not installed";
    PulseServer server;
    ASSERT_EQ(server.start(), "");
    // The recorder first: until a low-latency stream is connected a fresh null sink
    // renders ahead of real time.
    ASSERT_EQ(server.startRecording(kRecordRateHz), "");

    std::string lump = toneLump();
    std::size_t sound_1 = soundEntryIndex(0, 1);
    TempFolder folder;
    folder.write("DOOM2.WAD",
                 WadBuilder(sound_1 + 1).anchor(0).entry(sound_1, "DSTONE", lump).bytes());

    RunOptions options{.folder = folder.path(),
                       .env = {{"KLAXMOOR_DSP", std::nullopt}, {"KLAXMOOR_DSP_RATE", std::nullopt}}};
    for (const auto& [name, value] : server.clientEnvironment())
        options.env[name] = value;
    RunResult run = runKlaxmoor({"-P1"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");

    // A cycle without a loud sample is a silence the server played while the program was
    // not scheduled, not part of the sound.
    constexpr std::int16_t kThreshold = 4000;
    ToneMeasure tone = measureTone(server.stopRecording(), kRecordRateHz, kThreshold, 1 / kToneHz);
    // One frame per 2.2 bytes of the lump from its ninth on, at the card's clock.
    double frames = std::floor(static_cast<double>(lump.size() - 9) / 2.2) + 1;
    double expected_seconds = frames / kCardRateHz;
    EXPECT_NEAR(tone.sound_seconds, expected_seconds, expected_seconds * 0.1);
    EXPECT_NEAR(tone.frequency_hz, kToneHz, kToneHz * 0.03);
    RecordProperty("seconds", std::to_string(tone.sound_seconds));
    RecordProperty("hz", std::to_string(tone.frequency_hz));
    RecordProperty("gaps", std::to_string(tone.gaps));
    RecordProperty("gap_seconds", std::to_string(tone.gap_seconds));
}

// Through the 2.0 board's output stage the stream is 16-bit at 48 kHz, and the sound keeps the
// pitch and length the card's clock gives it.
TEST(LivePlayback, ThroughABoardsOutputStageTheSoundIsHeardAt48kHzAtItsPitchAndLength)
{
    if (!PulseServer::installed())
        GTEST_SKIP() << "pulseaudio is not installed";
    PulseServer server;
    ASSERT_EQ(server.start(), "");
    constexpr std::uint32_t kStageRateHz = 48000;
    ASSERT_EQ(server.startRecording(kStageRateHz), "");

    std::string lump = toneLump();
    std::size_t sound_1 = soundEntryIndex(0, 1);
    TempFolder folder;
    folder.write("DOOM2.WAD",
                 WadBuilder(sound_1 + 1).anchor(0).entry(sound_1, "DSTONE", lump).bytes());

    RunOptions options{.folder = folder.path(),
                       .env = {{"KLAXMOOR_DSP", std::nullopt}, {"KLAXMOOR_DSP_RATE", std::nullopt},
                               {"KLAXMOOR_DSP_FILTER", "sb2"}}};
    for (const auto& [name, value] : server.clientEnvironment())
        options.env[name] = value;
    const StartedRun started = startKlaxmoor({"-P1"}, options);
    // The stream as the server has it, looked at while the sound plays.
    std::string streams;
    for (int tries = 0; tries < 100 && streams.find("Sample Specification") == std::string::npos; ++tries) {
        streams = server.listPlayingStreams();
        if (streams.find("Sample Specification") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RunResult run = finishRun(started);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_NE(streams.find("Sample Specification: s16le 1ch 48000Hz"), std::string::npos) << streams;

    constexpr std::int16_t kThreshold = 4000;
    ToneMeasure tone = measureTone(server.stopRecording(), kStageRateHz, kThreshold, 1 / kToneHz);
    double frames = std::floor(static_cast<double>(lump.size() - 9) / 2.2) + 1;
    double expected_seconds = frames / kCardRateHz;
    EXPECT_NEAR(tone.sound_seconds, expected_seconds, expected_seconds * 0.1);
    EXPECT_NEAR(tone.frequency_hz, kToneHz, kToneHz * 0.03);
    RecordProperty("seconds", std::to_string(tone.sound_seconds));
    RecordProperty("hz", std::to_string(tone.frequency_hz));
}

} // namespace
