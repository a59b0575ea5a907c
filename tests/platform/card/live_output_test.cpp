#include "support/card_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <numbers>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "platform/card/live_output.h"
#include "support/card_ports.h"
#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/tone_measure.h"

namespace {

constexpr std::uint32_t kCardRateHz = 5011;
constexpr std::uint32_t kRecordRateHz = 44100;
// A sine of 20 frames per cycle: 250.55 Hz at the card's default rate.
constexpr int kFramesPerCycle = 20;
constexpr double kAmplitude = 100;
constexpr double kToneHz = static_cast<double>(kCardRateHz) / kFramesPerCycle;

// Distinct exit codes for what a child found wrong before the parent looks at the sound.
enum ChildFailure {
    kOpenFailed = 10,
    kLoadedAtStart,
    kNotLoadedAtReset,
    kNoReadyByte,
    kStreamUnnamed,
};

bool libraryLoaded(const char* name)
{
    void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

// Resets the card as the DSP driver does and turns the speaker on; false without the ready byte.
bool startCard(DspPort& port)
{
    port.outByte(kResetPort, 1);
    port.outByte(kResetPort, 0);
    const bool ready = port.inByte(kReadDataPort) == kDspReadyByte;
    port.outByte(kWritePort, kDspSpeakerOn);
    return ready;
}

void playTone(DspPort& port, int frames)
{
    for (int i = 0; i < frames; ++i) {
        const double phase = 2 * std::numbers::pi * i / kFramesPerCycle;
        port.outByte(kWritePort, kDspDirectOutput8);
        port.outByte(kWritePort,
                     static_cast<std::uint8_t>(std::lround(128 + kAmplitude * std::sin(phase))));
    }
}

// A private server of each kind with a recorder on its sink, for a child that plays through it.
class LiveOutputTest : public ::testing::TestWithParam<SoundServerKind> {
protected:
    void SetUp() override
    {
        if (const std::string missing = PulseServer::missingPrograms(GetParam()); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_EQ(server_.start(), "");
        ASSERT_EQ(server_.startRecording(kRecordRateHz), "");
    }

    // The recorder's capture so far.
    const std::vector<std::int16_t>& recording()
    {
        if (!stopped_) {
            recording_ = server_.stopRecording();
            stopped_ = true;
        }
        return recording_;
    }

    // The sound the recorder captured; the threshold well above resampling ripple and well
    // below the tone's peaks (100/128 of full scale). A cycle without a loud sample is a
    // silence the server played while the player was not scheduled, not part of the tone.
    ToneMeasure recordedTone()
    {
        constexpr std::int16_t kThreshold = 4000;
        const ToneMeasure tone = measureTone(recording(), kRecordRateHz, kThreshold, 1 / kToneHz);
        RecordProperty("seconds", std::to_string(tone.sound_seconds));
        RecordProperty("hz", std::to_string(tone.frequency_hz));
        RecordProperty("gaps", std::to_string(tone.gaps));
        RecordProperty("gap_seconds", std::to_string(tone.gap_seconds));
        return tone;
    }

    // In the child: live sound with the default settings through this test's server, the
    // card reset and its speaker on; false where the output would not open or start.
    bool startLiveHere()
    {
        server_.useInThisProcess();
        unsetenv("KLAXMOOR_DSP");
        unsetenv("KLAXMOOR_DSP_RATE");
        return output().open().ok() && startCard(output());
    }

    PulseServer server_{GetParam()};

private:
    std::vector<std::int16_t> recording_;
    bool stopped_ = false;
};

TEST_P(LiveOutputTest, PlaysTheCardsToneThroughTheSoundServer)
{
    const ChildResult child = runInChild([&]() -> int {
        server_.useInThisProcess();
        unsetenv("KLAXMOOR_DSP");
        unsetenv("KLAXMOOR_DSP_RATE");
        if (!output().open().ok())
            return kOpenFailed;
        // The sound library waits for the card's first reset.
        if (libraryLoaded("libpulse-simple.so.0"))
            return kLoadedAtStart;
        if (!startCard(output()))
            return kNoReadyByte;
        if (!libraryLoaded("libpulse-simple.so.0"))
            return kNotLoadedAtReset;
        playTone(output(), static_cast<int>(kCardRateHz));
        // The last 50 ms are still queued: the stream is there to be seen.
        const std::string streams = server_.listPlayingStreams();
        if (streams.find("application.name = \"klaxmoor\"") == std::string::npos
            || streams.find("media.name = \"klaxmoor\"") == std::string::npos) {
            std::fprintf(stderr, "%s", streams.c_str());
            return kStreamUnnamed;
        }
        closeOutput();
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(child.wait_status)) << child.stderr_text;
    ASSERT_EQ(WEXITSTATUS(child.wait_status), 0) << child.stderr_text;
    EXPECT_EQ(child.stderr_text, "");

    const ToneMeasure tone = recordedTone();
    // One second of frames: within 10%, and not short by the ~30 ms queued tail that closing
    // without draining cuts off (the server itself trims a few ms at the ends).
    EXPECT_GT(tone.sound_seconds, 0.98);
    EXPECT_LT(tone.sound_seconds, 1.10);
    EXPECT_NEAR(tone.frequency_hz, kToneHz, kToneHz * 0.02);
}

// The card falls idle mid-stream (the program busy elsewhere) and the server runs out of
// frames: what it plays meanwhile, and after the drained end, is silence, never full scale.
TEST_P(LiveOutputTest, AStreamThatRunsOutOfFramesFallsSilent)
{
    const ChildResult child = runInChild([&]() -> int {
        if (!startLiveHere())
            return kOpenFailed;
        playTone(output(), static_cast<int>(kCardRateHz / 4));
        // Six times the stream's latency with nothing written.
        std::this_thread::sleep_for(std::chrono::milliseconds(6 * LiveOutput::kLatencyMs));
        playTone(output(), static_cast<int>(kCardRateHz / 4));
        closeOutput();
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(child.wait_status)) << child.stderr_text;
    ASSERT_EQ(WEXITSTATUS(child.wait_status), 0) << child.stderr_text;

    // The tone's peaks stay below it (100/128 of full scale); a millisecond of it is no tone.
    const std::size_t run = longestRunBeyond(recording(), kNearFullScale);
    EXPECT_LT(run, kRecordRateHz / 1000)
        << static_cast<double>(run) * 1000 / kRecordRateHz << " ms at full scale";
    // Both halves were heard, with the silence between them: the pause less the 50 ms queued
    // (a busy machine may add silences of its own).
    const ToneMeasure tone = recordedTone();
    EXPECT_NEAR(tone.sound_seconds, 0.5, 0.05);
    EXPECT_GT(tone.gap_seconds, 0.2);
}

// Ctrl+C mid-sound: the program dies of the signal and the sound stops with it, having kept
// pace until then (a large buffer would have taken the frames at once and been cut off).
TEST_P(LiveOutputTest, SoundStopsWhenASignalEndsTheProgram)
{
    const ChildResult child = runInChild([&]() -> int {
        if (!startLiveHere())
            return kOpenFailed;
        playTone(output(), static_cast<int>(kCardRateHz / 2));
        std::raise(SIGINT);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(child.wait_status)) << child.stderr_text;
    EXPECT_EQ(WTERMSIG(child.wait_status), SIGINT);

    const ToneMeasure tone = recordedTone();
    EXPECT_GT(tone.sound_seconds, 0.40);
    EXPECT_LT(tone.sound_seconds, 0.56);
}

INSTANTIATE_TEST_SUITE_P(Servers, LiveOutputTest, ::testing::ValuesIn(kSoundServers),
                         SoundServerCaseName());

TEST(LiveOutput, WithoutServerOrDeviceSaysSoOnceAndPlaysOnSilently)
{
    TempFolder dir;
    const std::string empty_config = dir.file("alsa.conf");
    std::ofstream(empty_config).close();
    const std::string client_config = dir.file("client.conf");
    std::ofstream(client_config) << "autospawn = no\n";

    const ChildResult child = runInChild([&]() -> int {
        setenv("PULSE_SERVER", ("unix:" + dir.file("no-such-socket")).c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", client_config.c_str(), 1);
        // An ALSA configuration that defines no devices, so "default" cannot open.
        setenv("ALSA_CONFIG_PATH", empty_config.c_str(), 1);
        unsetenv("KLAXMOOR_DSP");
        if (!output().open().ok())
            return kOpenFailed;
        if (libraryLoaded("libpulse-simple.so.0") || libraryLoaded("libasound.so.2"))
            return kLoadedAtStart;
        // The card answers as ever; only the sound goes nowhere.
        if (!startCard(output()))
            return kNoReadyByte;
        playTone(output(), static_cast<int>(kCardRateHz));
        // A later reset does not try, or complain, again.
        if (!startCard(output()))
            return kNoReadyByte;
        playTone(output(), static_cast<int>(kCardRateHz));
        closeOutput();
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(child.wait_status)) << child.stderr_text;
    EXPECT_EQ(WEXITSTATUS(child.wait_status), 0) << child.stderr_text;
    EXPECT_TRUE(child.stderr_text.starts_with("klaxmoor: no sound output: ")) << child.stderr_text;
    // Both outputs say why; ALSA names the device it tried.
    EXPECT_NE(child.stderr_text.find("PulseAudio: "), std::string::npos) << child.stderr_text;
    EXPECT_NE(child.stderr_text.find("; ALSA: device \"default\": "), std::string::npos)
        << child.stderr_text;
    EXPECT_EQ(std::count(child.stderr_text.begin(), child.stderr_text.end(), '\n'), 1)
        << child.stderr_text;
    EXPECT_TRUE(child.stderr_text.ends_with("\n")) << child.stderr_text;
}

// The configuration makes "default" a file device whose file cannot be made, which ALSA
// finds only when the first frames arrive: the message names the device and its kind.
TEST(LiveOutput, AlsaFailureNamesTheDeviceAndWhatTheConfigurationMadeOfIt)
{
    TempFolder dir;
    const std::string alsa_config = dir.file("alsa.conf");
    std::ofstream(alsa_config) << "pcm.!default {\n"
                                  "    type file\n"
                                  "    slave.pcm { type null }\n"
                                  "    file \""
                               << dir.file("no-such-folder/out-%r.raw")
                               << "\"\n"
                                  "    format \"raw\"\n"
                                  "}\n";
    const std::string client_config = dir.file("client.conf");
    std::ofstream(client_config) << "autospawn = no\n";

    const ChildResult child = runInChild([&]() -> int {
        setenv("PULSE_SERVER", ("unix:" + dir.file("no-such-socket")).c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", client_config.c_str(), 1);
        setenv("ALSA_CONFIG_PATH", alsa_config.c_str(), 1);
        unsetenv("KLAXMOOR_DSP");
        if (!output().open().ok() || !startCard(output()))
            return kOpenFailed;
        playTone(output(), static_cast<int>(kCardRateHz / 10));
        closeOutput();
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(child.wait_status)) << child.stderr_text;
    EXPECT_EQ(WEXITSTATUS(child.wait_status), 0) << child.stderr_text;
    EXPECT_TRUE(child.stderr_text.starts_with(
        "klaxmoor: no sound output: ALSA: device \"default\" (FILE): "))
        << child.stderr_text;
    EXPECT_EQ(std::count(child.stderr_text.begin(), child.stderr_text.end(), '\n'), 1)
        << child.stderr_text;
}

TEST(LiveOutput, FallsBackToAlsaWhenNoSoundServerAnswers)
{
    TempFolder dir;
    // ALSA's "default" as a file plugin over a null device: the stream lands in a file as sent.
    const std::string raw_path = dir.file("alsa-out.raw");
    const std::string alsa_config = dir.file("alsa.conf");
    std::ofstream(alsa_config) << "pcm.!default {\n"
                                  "    type file\n"
                                  "    slave.pcm { type null }\n"
                                  "    file \""
                               << raw_path
                               << "\"\n"
                                  "    format \"raw\"\n"
                                  "}\n";
    const std::string client_config = dir.file("client.conf");
    std::ofstream(client_config) << "autospawn = no\n";

    // Each frame as the 16-bit sample it stands for, low byte first: 0x80 is silence, each
    // step of the frame 256 of the sample.
    const struct {
        std::uint8_t frame;
        std::uint8_t low, high;
    } widened[] = {
        {0x80, 0x00, 0x00}, {0x00, 0x00, 0x80}, {0xFF, 0x00, 0x7F},
        {0x81, 0x00, 0x01}, {0x7F, 0x00, 0xFF}, {0x01, 0x00, 0x81},
    };
    // More than a chunk's worth (25 ms at 8000 Hz), ending within one.
    std::vector<std::uint8_t> frames;
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 1234; ++i) {
        const auto& sample = widened[i % std::size(widened)];
        frames.push_back(sample.frame);
        expected.push_back(sample.low);
        expected.push_back(sample.high);
    }
    const ChildResult child = runInChild([&]() -> int {
        setenv("PULSE_SERVER", ("unix:" + dir.file("no-such-socket")).c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", client_config.c_str(), 1);
        setenv("ALSA_CONFIG_PATH", alsa_config.c_str(), 1);
        unsetenv("KLAXMOOR_DSP");
        setenv("KLAXMOOR_DSP_RATE", "8000", 1);
        if (!output().open().ok() || !startCard(output()))
            return kOpenFailed;
        for (std::uint8_t frame : frames) {
            output().outByte(kWritePort, kDspDirectOutput8);
            output().outByte(kWritePort, frame);
        }
        closeOutput();
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(child.wait_status)) << child.stderr_text;
    EXPECT_EQ(WEXITSTATUS(child.wait_status), 0) << child.stderr_text;
    EXPECT_EQ(child.stderr_text, "");
    EXPECT_EQ(readFileBytes(raw_path), expected);
}

TEST(LiveOutput, ProgramIsNotLinkedAgainstASoundLibrary)
{
    RunResult ldd = runShell("ldd \"$KLAXMOOR\" 2>&1", RunOptions{});
    const std::string& listing = ldd.out;
    ASSERT_EQ(ldd.status, 0) << listing;
    EXPECT_EQ(listing.find("libpulse"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("libasound"), std::string::npos) << listing;
}

} // namespace
