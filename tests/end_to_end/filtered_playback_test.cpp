// KLAXMOOR_DSP_FILTER through the whole program: what a board's output stage makes of a tone
// and of a demo sound in a WAV file, and a port log the setting leaves alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include "support/card_ports.h"
#include "support/file_content.h"
#include "support/freedoom_iwad.h"
#include "support/numbered_bytes.h"
#include "support/play_counter.h"
#include "support/run_program.h"
#include "support/sound_lumps.h"
#include "support/stage_response.h"
#include "support/temp_folder.h"
#include "support/wad_builder.h"
#include "support/wad_reader.h"
#include "support/wav_reader.h"

namespace {

// Runs klaxmoor with KLAXMOOR_DSP_FILTER set and checks the result as sound and as port traffic.
// Tones go in as raw files through -R and come back as 16-bit WAV samples, whose level at chosen
// frequencies is compared with a computed response. Small WADs played with -P show that the port
// log does not change with the filter, and that a filter without libsoxr stops a run meant to be
// heard. A Freedoom demo sound then shows that filtering keeps the duration.
constexpr std::uint32_t kCardRateHz = 5011;
constexpr std::uint32_t kStageRateHz = 48000;
// A raw file's header, skipped by -R as a lump's is.
constexpr std::size_t kRawHeaderBytes = 8;

// Pairs a value of KLAXMOOR_DSP_FILTER with the corner frequency from which the expected gain is
// computed.
struct Board {
    const char* word;
    double cutoff_hz; // the boards' published output-filter corners
};

const Board kBoards[] = {{"sb1", 3800.0}, {"sb2", 4800.0}, {"sbpro", 3200.0}};

// A WAV file's 16-bit samples, low byte first.
std::vector<std::int16_t> samples16(const WavContents& wav)
{
    // Two bytes make one sample, so this suits 16-bit files alone; callers check bits_per_sample
    // themselves.
    std::vector<std::int16_t> samples(wav.frames.size() / 2);
    // The cast restores the sign: bytes 0x00 0x80 join to 32768 and become -32768.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(wav.frames[2 * i] | wav.frames[2 * i + 1] << 8);
    return samples;
}

// One second of a sine at the card's rate, as 8-bit unsigned samples around 128.
std::vector<std::uint8_t> toneFrames(double frequency_hz)
{
    std::vector<std::uint8_t> frames(kCardRateHz);
    // An amplitude of 100 keeps the samples between 28 and 228, so none wraps around in its byte.
    for (std::size_t i = 0; i < frames.size(); ++i)
        frames[i] = static_cast<std::uint8_t>(
            std::lround(128
                        + 100
                              * std::sin(2 * std::numbers::pi * frequency_hz
                                         * static_cast<double>(i) / kCardRateHz)));
    return frames;
}

// -R of a raw file holding frames at speed 1, into a WAV file through the board named.
WavContents playRawThrough(const std::string& word, const std::vector<std::uint8_t>& frames)
{
    TempFolder folder;
    std::string raw(kRawHeaderBytes, '\0');
    raw.append(frames.begin(), frames.end());
    folder.write("TONE.RAW", raw);
    // The two input lines answer the prompts for file name and speed. KLAXMOOR_DSP_RATE is passed
    // without a value because the caller expects the 48000 Hz that comes without one.
    RunResult run = runKlaxmoor({"-R"}, {.folder = folder.path(),
                                         .input = "TONE.RAW\n1\n",
                                         .env = {{"KLAXMOOR_DSP", "wav:out.wav"},
                                                 {"KLAXMOOR_DSP_RATE", std::nullopt},
                                                 {"KLAXMOOR_DSP_FILTER", word}}});
    // A function that returns a value cannot use ASSERT_EQ, so a failed run is noted here and the
    // caller stops on wav.problem.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // The file is read into memory before the folder goes out of scope.
    return readWav(readFileBytes(folder.file("out.wav")));
}

TEST(FilteredPlayback, ToneAndItsFirstImageFollowTheHoldAndTheBoardsLowPass)
{
    // Holding each sample until the next leaves a copy of the tone at the card's rate minus its
    // frequency. For 1000 Hz the hold alone costs about 0.6 dB at the tone and 12.6 dB at the 4011
    // Hz image; the board's low-pass comes on top.
    for (const Board& board : kBoards) {
        for (const double tone_hz : {1000.0, 2000.0}) {
            SCOPED_TRACE(std::string(board.word) + ", " + std::to_string(tone_hz) + " Hz");
            const std::vector<std::uint8_t> frames = toneFrames(tone_hz);
            const WavContents wav = playRawThrough(board.word, frames);
            ASSERT_EQ(wav.problem, "");
            EXPECT_EQ(wav.rate_hz, kStageRateHz);
            EXPECT_EQ(wav.bits_per_sample, 16);
            EXPECT_EQ(wav.channels, 1);
            const std::vector<std::int16_t> out = samples16(wav);
            ASSERT_EQ(out.size(), kStageRateHz); // one second, as the frames last

            // The frames' own level, scaled to 16 bits, and the output's, over the same
            // stretch of time: the middle, past either edge.
            std::vector<double> levels(frames.size());
            // Puts the input on the output's scale, so that their ratio is a gain: a frame of 228
            // becomes 25600.
            for (std::size_t i = 0; i < frames.size(); ++i)
                levels[i] = (frames[i] - 128.0) * 256.0;
            // The bounds are indices, so each signal uses its own size: 501 to 4509 here and 4800
            // to 43200 in the output both mean 0.1 s to 0.9 s.
            const double input = amplitudeAt(levels, kCardRateHz, tone_hz, frames.size() / 10,
                                             frames.size() * 9 / 10);
            // The divisor is the tone's input level even when the image is measured, since frames
            // at 5011 Hz hold no separate component above 2505.5 Hz.
            const auto gainDb = [&](double frequency_hz) {
                return 20
                       * std::log10(amplitudeAt(out, kStageRateHz, frequency_hz, out.size() / 10,
                                                out.size() * 9 / 10)
                                    / input);
            };
            const double image_hz = kCardRateHz - tone_hz;
            EXPECT_NEAR(gainDb(tone_hz), expectedStageGainDb(tone_hz, kCardRateHz, board.cutoff_hz),
                        0.5);
            EXPECT_NEAR(gainDb(image_hz),
                        expectedStageGainDb(image_hz, kCardRateHz, board.cutoff_hz), 1.0);
        }
    }
}

TEST(FilteredPlayback, PortLogIsTheSameWithEveryFilter)
{
    // The WAD gets one entry more than this index, which makes sound 1 its last entry.
    std::size_t sound_1 = soundEntryIndex(0, 1);
    TempFolder folder;
    folder.write(
        "DOOM2.WAD",
        WadBuilder(sound_1 + 1).anchor(0).entry(sound_1, "DSPISTOL", numberedBytes(300)).bytes());
    // An empty optional gives the run without a filter, against which the named ones are compared.
    const auto logWith = [&](const std::optional<std::string>& filter) {
        RunResult run = runKlaxmoor({"-P1"}, {.folder = folder.path(),
                                              .env = {{"KLAXMOOR_DSP", "log:ports.txt"},
                                                      {"KLAXMOOR_DSP_FILTER", filter}}});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        return folder.read("ports.txt");
    };
    const std::string plain = logWith(std::nullopt);
    // The card's input: the reset, then a command and its sample for each sample played.
    ASSERT_TRUE(plain.starts_with(kResetLog));
    const auto lines = std::count(plain.begin(), plain.end(), '\n');
    // 300 bytes give 133 samples, as 9 + 132 * 2.2 = 299.4 still fits, so 266 lines follow those
    // of the reset.
    ASSERT_EQ(lines, std::count(kResetLog.begin(), kResetLog.end(), '\n') + 2 * framesFor(300));
    // The word "off" has to match an unset variable too, not just the three boards.
    for (const char* word : {"off", "sb1", "sb2", "sbpro"})
        EXPECT_EQ(logWith(word), plain) << word;
}

// Where libsoxr cannot be loaded (here an empty file found first on the library path), a
// filter for sound that is heard is refused at start; a log, the card's input, needs none.
TEST(FilteredPlayback, WithoutLibsoxrAFilterIsRefusedAtStartWithStatusTwo)
{
    struct Case {
        const char* dsp;
        int status;
    };
    // The last row is the control: the same folder and the same filter, yet the run succeeds, so
    // the refusals above it come from the kind of output.
    const Case cases[] = {{"wav:out.wav", 2}, {"audio", 2}, {"log:out.txt", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsp);
        TempFolder folder;
        folder.write("libsoxr.so.0", "");
        std::size_t sound_1 = soundEntryIndex(0, 1);
        folder.write("DOOM2.WAD", WadBuilder(sound_1 + 1)
                                      .anchor(0)
                                      .entry(sound_1, "DSPISTOL", numberedBytes(300))
                                      .bytes());
        // PULSE_SERVER names a socket that does not exist in the folder, which keeps the "audio"
        // row away from a sound server running on the machine.
        RunResult run =
            runKlaxmoor({"-P1"}, {.folder = folder.path(),
                                  .env = {{"KLAXMOOR_DSP", c.dsp},
                                          {"KLAXMOOR_DSP_FILTER", "sb2"},
                                          {"LD_LIBRARY_PATH", folder.path()},
                                          {"PULSE_SERVER", "unix:" + folder.file("no-server")}}});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        if (c.status == 2) {
            EXPECT_TRUE(run.err.starts_with(
                "klaxmoor: KLAXMOOR_DSP_FILTER: the card's output stage needs libsoxr: "))
                << run.err;
            EXPECT_NE(run.err.find("libsoxr.so.0"), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            // The refusal has to come before the output is opened, so not even an empty WAV file
            // may be left.
            EXPECT_FALSE(folder.exists("out.wav"));
        } else {
            EXPECT_EQ(run.err, "");
            // The reset at the head of the log shows that the card was really started, beyond the
            // status of 0.
            EXPECT_TRUE(folder.read("out.txt").starts_with(kResetLog));
        }
    }
}

TEST(FilteredPlayback, ADemoSoundKeepsItsLengthToAMillisecond)
{
    const std::string iwad = freedoomIwad();
    if (!pathExists(iwad) && !freedoomRequired())
        GTEST_SKIP() << freedoomMissing(iwad);
    ASSERT_TRUE(pathExists(iwad)) << freedoomMissing(iwad);
    TempFolder folder;
    RunResult made = runProgram(demoWadBinary(), {"--iwad", iwad}, {.folder = folder.path()});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string demo = folder.read("DOOM2.WAD");
    for (const int sound : {1, 14, 52}) {
        SCOPED_TRACE("sound " + std::to_string(sound));
        // The lump comes from the demo, not from the IWAD: this demo is made without --keep-rate,
        // so a resampled lump has another size, and the size determines the number of frames.
        const std::string lump = lumpNamed(demo,
                                           kSoundLumpNames[static_cast<std::size_t>(sound - 1)]);
        RunResult run =
            runKlaxmoor({"-P" + std::to_string(sound)},
                        {.folder = folder.path(),
                         .env = {{"KLAXMOOR_DSP", "wav:out.wav"}, {"KLAXMOOR_DSP_FILTER", "sb2"}}});
        ASSERT_EQ(run.status, 0) << run.err;
        const WavContents wav = readWav(readFileBytes(folder.file("out.wav")));
        ASSERT_EQ(wav.problem, "");
        ASSERT_EQ(wav.rate_hz, kStageRateHz);
        ASSERT_EQ(wav.bits_per_sample, 16);
        const double card_seconds =
            static_cast<double>(framesFor(static_cast<std::uint32_t>(lump.size()))) / kCardRateHz;
        // Guards the comparison below, which a silent lump would pass with zero against zero.
        ASSERT_GT(card_seconds, 0.1);
        // Each sample takes two bytes, hence the halved size.
        const double heard_seconds = static_cast<double>(wav.frames.size() / 2) / kStageRateHz;
        // The margin is absolute: one millisecond is 48 output samples, or about five of the
        // card's, however long the sound is.
        EXPECT_NEAR(heard_seconds, card_seconds, 0.001);
    }
}

} // namespace
