#include "platform/card/sound_output.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/card/dsp_registers.h"
#include "platform/card/wav_output.h"
#include "sound/dsp_driver.h"
#include "support/card_output.h"
#include "support/card_ports.h"
#include "support/child_process.h"
#include "support/placed_file.h"
#include "support/recording_port.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_platform.h"
#include "support/wav_reader.h"

namespace {

// What the DSP driver does to start: reset, then the speaker on.
void resetAndSpeakerOn(DspPort& port)
{
    port.outByte(kResetPort, 1);
    port.outByte(kResetPort, 0);
    port.outByte(kWritePort, kDspSpeakerOn);
}

void playSample(DspPort& port, std::uint8_t sample)
{
    port.outByte(kWritePort, kDspDirectOutput8);
    port.outByte(kWritePort, sample);
}

// Plays samples 0, 1, 2 ... into KLAXMOOR_DSP=setting in a child whose files may grow to
// file_limit_bytes, as on a disk that fills up: SIGXFSZ ignored, a write past the limit fails
// with EFBIG instead of ending the child. It exits 1 if the output would not open, else 0.
ChildResult playOntoAFullDisk(const std::string& setting, rlim_t file_limit_bytes, int samples)
{
    return runInChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{file_limit_bytes, file_limit_bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        setenv("KLAXMOOR_DSP", setting.c_str(), 1);
        if (!output().open().ok())
            return 1;
        resetAndSpeakerOn(output());
        for (int i = 0; i < samples; ++i)
            playSample(output(), static_cast<std::uint8_t>(i));
        closeOutput();
        return 0;
    });
}

// The one line a full disk gives for the file at path.
std::string fileTooLargeLine(const std::string& path)
{
    return "klaxmoor: KLAXMOOR_DSP: cannot write \"" + path + "\": File too large\n";
}

// The child ran to its end and said that line, once; fatal only if it did not end by itself.
void expectFullDiskReported(const ChildResult& child, const std::string& path)
{
    ASSERT_TRUE(WIFEXITED(child.wait_status)) << child.stderr_text;
    EXPECT_EQ(WEXITSTATUS(child.wait_status), 0);
    EXPECT_EQ(child.stderr_text, fileTooLargeLine(path));
}

// Sets both variables for one test and closes whatever it opened.
class SoundOutputTest : public ::testing::Test {
protected:
    void choose(const std::optional<std::string>& dsp,
                const std::optional<std::string>& rate = std::nullopt)
    {
        env_.set("KLAXMOOR_DSP", dsp);
        env_.set("KLAXMOOR_DSP_RATE", rate);
    }

    void TearDown() override { closeOutput(); }

    TempFolder dir_;
    ScopedEnv env_;
};

bool isEmptyFolder(const std::string& path)
{
    return std::filesystem::is_empty(path);
}

// Puts the test folder's path where a case says @DIR.
std::string inFolder(std::string text, const std::string& folder)
{
    const std::string mark = "@DIR";
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, mark.size(), folder);
    return text;
}

TEST_F(SoundOutputTest, RejectsUnusableSettingsNamingTheVariableAndCreatesNothing)
{
    const std::string not_a_word = " is not audio, none, wav:FILE or log:FILE";
    const std::string not_a_rate = " is not a whole number from 1000 to 192000";
    struct Case {
        std::string dsp;
        std::optional<std::string> rate;
        std::string message;
    };
    const Case cases[] = {
        {"Audio", std::nullopt, R"(KLAXMOOR_DSP: "Audio")" + not_a_word},
        {"NONE", std::nullopt, R"(KLAXMOOR_DSP: "NONE")" + not_a_word},
        {" audio", std::nullopt, R"(KLAXMOOR_DSP: " audio")" + not_a_word},
        {"wav", std::nullopt, R"(KLAXMOOR_DSP: "wav")" + not_a_word},
        {"WAV:@DIR/out.wav", std::nullopt, R"(KLAXMOOR_DSP: "WAV:@DIR/out.wav")" + not_a_word},
        {"pipe:@DIR/out", std::nullopt, R"(KLAXMOOR_DSP: "pipe:@DIR/out")" + not_a_word},
        {"none\n", std::nullopt, R"(KLAXMOOR_DSP: "none\x0a")" + not_a_word},
        {"wav:", std::nullopt, R"(KLAXMOOR_DSP: "wav:" names no file)"},
        {"log:", std::nullopt, R"(KLAXMOOR_DSP: "log:" names no file)"},
        {"wav:@DIR/out.wav", "44x", R"(KLAXMOOR_DSP_RATE: "44x")" + not_a_rate},
        {"wav:@DIR/out.wav", "999", R"(KLAXMOOR_DSP_RATE: "999")" + not_a_rate},
        {"wav:@DIR/out.wav", "192001", R"(KLAXMOOR_DSP_RATE: "192001")" + not_a_rate},
        {"log:@DIR/out.log", "0", R"(KLAXMOOR_DSP_RATE: "0")" + not_a_rate},
        {"log:@DIR/out.log", "+5011", R"(KLAXMOOR_DSP_RATE: "+5011")" + not_a_rate},
        {"log:@DIR/out.log", "-5011", R"(KLAXMOOR_DSP_RATE: "-5011")" + not_a_rate},
        {"wav:@DIR/out.wav", " 5011", R"(KLAXMOOR_DSP_RATE: " 5011")" + not_a_rate},
        {"wav:@DIR/out.wav", "5011 ", R"(KLAXMOOR_DSP_RATE: "5011 ")" + not_a_rate},
        {"wav:@DIR/out.wav", "5011.0", R"(KLAXMOOR_DSP_RATE: "5011.0")" + not_a_rate},
        {"wav:@DIR/out.wav", "0x1393", R"(KLAXMOOR_DSP_RATE: "0x1393")" + not_a_rate},
        {"wav:@DIR/out.wav", "4294972307", R"(KLAXMOOR_DSP_RATE: "4294972307")" + not_a_rate},
        {"none", "44x", R"(KLAXMOOR_DSP_RATE: "44x")" + not_a_rate},
        {"audio", "192001", R"(KLAXMOOR_DSP_RATE: "192001")" + not_a_rate},
        {"wav:@DIR/missing/out.wav", std::nullopt,
         R"(KLAXMOOR_DSP: cannot create "@DIR/missing/out.wav": No such file or directory)"},
        {"log:@DIR", std::nullopt, R"(KLAXMOOR_DSP: cannot create "@DIR": Is a directory)"},
        {"wav:/dev/null/out.wav", std::nullopt,
         R"(KLAXMOOR_DSP: cannot create "/dev/null/out.wav": Not a directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("KLAXMOOR_DSP=" + c.dsp + " KLAXMOOR_DSP_RATE=" + c.rate.value_or("(unset)"));
        choose(inFolder(c.dsp, dir_.path()), c.rate);
        EXPECT_EQ(output().open().reason(), inFolder(c.message, dir_.path()));
        EXPECT_TRUE(isEmptyFolder(dir_.path()));
        // A refused setting leaves the port space empty: no card answers a reset.
        resetAndSpeakerOn(output());
        EXPECT_EQ(output().inByte(kReadDataPort), 0xFF);
        closeOutput();
    }
}

TEST_F(SoundOutputTest, AcceptsEachOutputAndRate)
{
    struct Case {
        std::optional<std::string> dsp;
        std::optional<std::string> rate;
        std::string file;                  // what it creates in the folder, if anything
        std::optional<std::uint8_t> ready; // what 0x22A reads after a reset; not tried for
                                           // live output, which would open the sound server
        std::uint32_t wav_rate_hz;         // the rate a WAV file records
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "", std::nullopt, 0},
        {"", "", "", std::nullopt, 0},
        {"audio", "1000", "", std::nullopt, 0},
        {"none", std::nullopt, "", 0xFF, 0},
        {"none", "192000", "", 0xFF, 0},
        {"log:@DIR/out.log", std::nullopt, "out.log", 0xFF, 0},
        {"wav:@DIR/out.wav", std::nullopt, "out.wav", 0xAA, 5011},
        {"wav:@DIR/out.wav", "", "out.wav", 0xAA, 5011},
        {"wav:@DIR/out.wav", "11025", "out.wav", 0xAA, 11025},
        {"wav:@DIR/out.wav", "1000", "out.wav", 0xAA, 1000},
        {"wav:@DIR/out.wav", "192000", "out.wav", 0xAA, 192000},
        {"wav:@DIR/out.wav", "05011", "out.wav", 0xAA, 5011},
        {"wav:@DIR/a:b.wav", std::nullopt, "a:b.wav", 0xAA, 5011},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("KLAXMOOR_DSP=" + c.dsp.value_or("(unset)")
                     + " KLAXMOOR_DSP_RATE=" + c.rate.value_or("(unset)"));
        choose(c.dsp ? std::optional(inFolder(*c.dsp, dir_.path())) : std::nullopt, c.rate);
        ASSERT_EQ(output().open().reason(), "");
        // Nothing is made before a sound is played.
        EXPECT_TRUE(isEmptyFolder(dir_.path()));
        if (c.ready) {
            output().outByte(kResetPort, 1);
            output().outByte(kResetPort, 0);
            EXPECT_EQ(output().inByte(kReadDataPort), *c.ready);
        }
        if (!c.file.empty()) {
            EXPECT_TRUE(pathExists(dir_.file(c.file)));
        }
        closeOutput();
        if (c.wav_rate_hz != 0) {
            const WavContents wav = readWav(readFileBytes(dir_.file(c.file)));
            EXPECT_EQ(wav.problem, "");
            EXPECT_EQ(wav.rate_hz, c.wav_rate_hz);
        }
        if (!c.file.empty())
            std::filesystem::remove(dir_.file(c.file));
    }
}

// Which links each setting gives, as the port shows them: the card takes the driver's runs of
// samples at once and answers a reset; the log in its place takes each byte as it comes and
// reads nothing, with or without a board's filter; a filter makes a WAV file 16-bit at 48 kHz.
TEST_F(SoundOutputTest, EachSettingGivesItsChain)
{
    struct Case {
        std::string dsp;
        std::optional<std::string> filter;
        bool takes_runs;
        std::optional<std::uint8_t> ready; // what 0x22A reads after a reset; not tried for
                                           // live output, which would open the sound server
        std::uint16_t wav_bits = 0;        // of the file a wav: setting records
        std::uint32_t wav_rate_hz = 0;
    };
    const Case cases[] = {
        {.dsp = "audio", .filter = std::nullopt, .takes_runs = true, .ready = std::nullopt},
        {.dsp = "audio", .filter = "sb2", .takes_runs = true, .ready = std::nullopt},
        {.dsp = "wav:@DIR/out.wav",
         .filter = std::nullopt,
         .takes_runs = true,
         .ready = 0xAA,
         .wav_bits = 8,
         .wav_rate_hz = 5011},
        {.dsp = "wav:@DIR/out.wav",
         .filter = "sbpro",
         .takes_runs = true,
         .ready = 0xAA,
         .wav_bits = 16,
         .wav_rate_hz = 48000},
        {.dsp = "log:@DIR/out.log", .filter = std::nullopt, .takes_runs = false, .ready = 0xFF},
        {.dsp = "log:@DIR/out.log", .filter = "sb1", .takes_runs = false, .ready = 0xFF},
        {.dsp = "none", .filter = "sb2", .takes_runs = false, .ready = 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("KLAXMOOR_DSP=" + c.dsp
                     + " KLAXMOOR_DSP_FILTER=" + c.filter.value_or("(unset)"));
        choose(inFolder(c.dsp, dir_.path()));
        env_.set("KLAXMOOR_DSP_FILTER", c.filter);
        ASSERT_EQ(output().open().reason(), "");
        EXPECT_EQ(output().takesCommandRuns(), c.takes_runs);
        if (c.ready) {
            output().outByte(kResetPort, 1);
            output().outByte(kResetPort, 0);
            EXPECT_EQ(output().inByte(kReadDataPort), *c.ready);
        }
        closeOutput();
        if (c.wav_bits != 0) {
            const WavContents wav = readWav(readFileBytes(dir_.file("out.wav")));
            EXPECT_EQ(wav.problem, "");
            EXPECT_EQ(wav.bits_per_sample, c.wav_bits);
            EXPECT_EQ(wav.rate_hz, c.wav_rate_hz);
        }
        if (c.dsp.starts_with("log:")) {
            EXPECT_EQ(fileContent(dir_.file("out.log")),
                      "out 0x226 0x01\nout 0x226 0x00\nin 0x22a\n");
        }
        std::filesystem::remove(dir_.file("out.wav"));
        std::filesystem::remove(dir_.file("out.log"));
    }
}

TEST_F(SoundOutputTest, WavFileHoldsTheCardsFramesAfterClose)
{
    const std::string path = dir_.file("out.wav");
    choose("wav:" + path);
    ASSERT_EQ(output().open().reason(), "");
    DspPort& port = output();
    // Before the speaker is on, a sample is a silent frame.
    port.outByte(kResetPort, 1);
    port.outByte(kResetPort, 0);
    playSample(port, 0x11);
    port.outByte(kWritePort, kDspSpeakerOn);
    std::vector<std::uint8_t> expected = {0x80};
    for (int i = 0; i < 70001; ++i) {
        const auto sample = static_cast<std::uint8_t>(i * 13);
        playSample(port, sample);
        expected.push_back(sample);
    }
    closeOutput();
    // A second close, as when the error trap runs after the normal end, changes nothing.
    const std::vector<std::uint8_t> bytes = readFileBytes(path);
    closeOutput();
    EXPECT_EQ(readFileBytes(path), bytes);

    const WavContents wav = readWav(bytes);
    EXPECT_EQ(wav.problem, "");
    EXPECT_EQ(wav.frames, expected);
}

TEST_F(SoundOutputTest, CreatedFileHonoursTheUmaskStaysOutOfChildrenAndReplacesAnOldOne)
{
    const std::string path = dir_.file("new.wav");
    const mode_t old_umask = umask(027);
    choose("wav:" + path);
    const std::string message = output().open().reason();
    resetAndSpeakerOn(output());
    umask(old_umask);
    ASSERT_EQ(message, "");

    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    int open_descriptors = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) != path)
            continue;
        ++open_descriptors;
        const int fd = std::stoi(entry.path().filename().string());
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0)
            << "a program run from here would inherit the file";
    }
    EXPECT_EQ(open_descriptors, 1);
    closeOutput();

    // An existing file is emptied, not appended to.
    const std::string old_path = dir_.file("old.wav");
    std::ofstream(old_path) << std::string(1000, 'x');
    choose("wav:" + old_path);
    ASSERT_EQ(output().open().reason(), "");
    resetAndSpeakerOn(output());
    closeOutput();
    const WavContents wav = readWav(readFileBytes(old_path));
    EXPECT_EQ(wav.problem, "");
    EXPECT_TRUE(wav.frames.empty());
}

// The usage screen, -L and -E reset no card: an old recording must survive them.
TEST_F(SoundOutputTest, AnExistingFileIsEmptiedOnlyAtTheFirstReset)
{
    for (const std::string kind : {"wav", "log"}) {
        SCOPED_TRACE(kind);
        const PlacedFile old = placeFile(dir_, "old." + kind, "an earlier recording");
        choose(kind + ":" + old.path);
        ASSERT_EQ(output().open().reason(), "");
        closeOutput();
        EXPECT_TRUE(isUnchanged(old));

        ASSERT_EQ(output().open().reason(), "");
        resetAndSpeakerOn(output());
        closeOutput();
        const std::string now = fileContent(old.path);
        if (kind == "wav")
            EXPECT_EQ(readWav(readFileBytes(old.path)).problem, "");
        else
            EXPECT_TRUE(now.starts_with("out 0x226 0x01\n")) << now;
    }
}

// What only writing shows, such as a full device, costs the recording and not the sound.
TEST_F(SoundOutputTest, AFileThatFailsAtTheFirstResetIsReportedAndPlayingGoesOn)
{
    const ChildResult child = runInChild([&] {
        setenv("KLAXMOOR_DSP", "wav:/dev/full", 1);
        if (!output().open().ok())
            return 1;
        resetAndSpeakerOn(output());
        for (int i = 0; i < 100000; ++i)
            playSample(output(), static_cast<std::uint8_t>(i));
        closeOutput();
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(child.wait_status)) << child.stderr_text;
    EXPECT_EQ(WEXITSTATUS(child.wait_status), 0);
    EXPECT_EQ(child.stderr_text,
              "klaxmoor: KLAXMOOR_DSP: cannot write \"/dev/full\": No space left on device\n");
}

// A refused file is asked for once: one line, however many resets and accesses follow, and
// it stays untouched even once it could be had.
TEST_F(SoundOutputTest, ARefusedFileIsClaimedOnceAndLeftAsItWas)
{
    for (const std::string kind : {"wav", "log"}) {
        SCOPED_TRACE(kind);
        const PlacedFile held = placeFile(dir_, "held." + kind, "another run's recording");
        const int lock_fd = open(held.path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lock_fd, 0);
        ASSERT_EQ(flock(lock_fd, LOCK_EX), 0);
        const ChildResult child = runInChild([&] {
            setenv("KLAXMOOR_DSP", (kind + ":" + held.path).c_str(), 1);
            if (!output().open().ok())
                return 1;
            resetAndSpeakerOn(output());
            // The card plays on without the file; a log's stand-in reads nothing there.
            const std::uint8_t ready = kind == "wav" ? kDspReadyByte : kNothingThere;
            if (output().inByte(kReadDataPort) != ready)
                return 2;
            playSample(output(), 0x42);
            flock(lock_fd, LOCK_UN);
            resetAndSpeakerOn(output());
            playSample(output(), 0x43);
            closeOutput();
            return 0;
        });
        close(lock_fd);
        ASSERT_TRUE(WIFEXITED(child.wait_status)) << child.stderr_text;
        EXPECT_EQ(WEXITSTATUS(child.wait_status), 0);
        EXPECT_EQ(child.stderr_text, "klaxmoor: KLAXMOOR_DSP: cannot write \"" + held.path
                                         + "\": another program has it locked\n");
        EXPECT_TRUE(isUnchanged(held));
    }
}

TEST_F(SoundOutputTest, LogWritesOneLinePerAccessAndReadsNothing)
{
    const std::string path = dir_.file("ports.log");
    choose("log:" + path);
    ASSERT_EQ(output().open().reason(), "");
    DspPort& port = output();
    port.outByte(0x226, 0x01);
    port.outByte(0x226, 0x00);
    EXPECT_EQ(port.inByte(0x22E), 0xFF);
    EXPECT_EQ(port.inByte(0x22A), 0xFF);
    port.outByte(0x22C, 0xD1);
    port.outByte(0x22C, 0x10);
    port.outByte(0x22C, 0xAB);
    port.outByte(0x000, 0x0F);
    EXPECT_EQ(port.inByte(0x00A), 0xFF);
    port.outByte(0xFFFF, 0xFF);
    closeOutput();
    EXPECT_EQ(fileContent(path), "out 0x226 0x01\n"
                                 "out 0x226 0x00\n"
                                 "in 0x22e\n"
                                 "in 0x22a\n"
                                 "out 0x22c 0xd1\n"
                                 "out 0x22c 0x10\n"
                                 "out 0x22c 0xab\n"
                                 "out 0x000 0x0f\n"
                                 "in 0x00a\n"
                                 "out 0xffff 0xff\n");
}

TEST_F(SoundOutputTest, LogKeepsEveryLineOfALongRun)
{
    const std::string path = dir_.file("ports.log");
    choose("log:" + path);
    ASSERT_EQ(output().open().reason(), "");
    std::string expected;
    char line[32];
    for (int i = 0; i < 20000; ++i) {
        const auto sample = static_cast<std::uint8_t>(i);
        playSample(output(), sample);
        std::snprintf(line, sizeof line, "out 0x22c 0x10\nout 0x22c 0x%02x\n", sample);
        expected += line;
    }
    closeOutput();
    EXPECT_EQ(fileContent(path), expected);
}

TEST_F(SoundOutputTest, WithoutACardWritesVanishAndReadsGive0xFF)
{
    struct Case {
        std::string name;
        std::optional<std::string> dsp; // nullopt: openSoundOutput is not called
        bool close_first;
    };
    const Case cases[] = {
        {"before openSoundOutput", std::nullopt, false},
        {"KLAXMOOR_DSP=none", "none", false},
        {"after closeSoundOutput", "wav:" + dir_.file("out.wav"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.dsp) {
            choose(c.dsp);
            ASSERT_EQ(output().open().reason(), "");
        }
        if (c.close_first)
            closeOutput();
        resetAndSpeakerOn(output());
        playSample(output(), 0x42);
        for (std::uint16_t port :
             {kResetPort, kReadDataPort, kWritePort, std::uint16_t{0x22E}, std::uint16_t{0x388}})
            EXPECT_EQ(output().inByte(port), 0xFF) << "port 0x" << std::hex << port;
        closeOutput();
    }
    // Nothing played after the close reached the file.
    EXPECT_TRUE(readWav(readFileBytes(dir_.file("out.wav"))).frames.empty());
}

TEST_F(SoundOutputTest, TheDriverReachesTheInstalledCardOnly)
{
    const std::string path = dir_.file("out.wav");
    choose("wav:" + path);
    ASSERT_EQ(output().open().reason(), "");
    RecordingPort recorder;
    {
        ScopedPlatform installed({.card = &recorder});
        resetDsp();
        writeDsp(kDspDirectOutput8);
        writeDsp(0x42);
    }
    EXPECT_EQ(recorder.accesses.size(), 23u + 2u);
    EXPECT_EQ(recorder.accesses.back(), outAccess(kWritePort, 0x42));
    {
        ScopedPlatform installed({.card = &output()});
        resetDsp();
        writeDsp(kDspDirectOutput8);
        writeDsp(0x43);
    }
    closeOutput();
    // The double's sample never reached the file; the output's own did.
    EXPECT_EQ(readWav(readFileBytes(path)).frames, std::vector<std::uint8_t>{0x43});
}

// A program ended by Ctrl+C, kill or a closed terminal mid-sound still leaves a whole file.
TEST_F(SoundOutputTest, FileIsWholeWhenASignalEndsTheProgram)
{
    struct Case {
        std::string output; // "wav" or "log"
        int signal_number;
        int samples; // odd, and past one buffer, so a pad byte and a buffered tail are due
        int outputs_before = 0; // recorded, closed and let go first, as a host may
    };
    const Case cases[] = {
        {"wav", SIGINT, 70001},
        {"wav", SIGTERM, 3},
        {"wav", SIGHUP, 0},
        {"log", SIGINT, 9001},
        // As many as there are places for cleanups: none of theirs may keep one.
        {"wav", SIGTERM, 5, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output + " ended by signal " + std::to_string(c.signal_number));
        const std::string path = dir_.file("out." + c.output);
        const ChildResult child = runInChild([&] {
            setenv("KLAXMOOR_DSP", (c.output + ":" + dir_.file("before.wav")).c_str(), 1);
            for (int i = 0; i < c.outputs_before; ++i) {
                SoundOutput before;
                if (!before.open().ok())
                    return 1;
                resetAndSpeakerOn(before);
                if (!before.close().ok())
                    return 1;
            }
            setenv("KLAXMOOR_DSP", (c.output + ":" + path).c_str(), 1);
            if (!output().open().ok())
                return 1;
            resetAndSpeakerOn(output());
            for (int i = 0; i < c.samples; ++i)
                playSample(output(), static_cast<std::uint8_t>(i));
            std::raise(c.signal_number);
            return 2;
        });
        ASSERT_TRUE(WIFSIGNALED(child.wait_status))
            << "status " << child.wait_status << ": " << child.stderr_text;
        EXPECT_EQ(WTERMSIG(child.wait_status), c.signal_number);

        if (c.output == "wav") {
            const WavContents wav = readWav(readFileBytes(path));
            EXPECT_EQ(wav.problem, "");
            ASSERT_EQ(wav.frames.size(), static_cast<std::size_t>(c.samples));
            for (int i = 0; i < c.samples; ++i)
                ASSERT_EQ(wav.frames[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(i))
                    << "frame " << i;
        } else {
            const std::string text = fileContent(path);
            const std::size_t lines = static_cast<std::size_t>(
                std::count(text.begin(), text.end(), '\n'));
            EXPECT_EQ(lines, 3 + 2 * static_cast<std::size_t>(c.samples));
            char last[32];
            std::snprintf(last, sizeof last, "out 0x22c 0x%02x\n",
                          static_cast<std::uint8_t>(c.samples - 1));
            EXPECT_TRUE(text.ends_with(last)) << text.substr(text.size() - 40);
        }
        std::filesystem::remove(path);
    }
}

// A recording set up but not begun has nothing for a signal to finish: the handlers go in
// with its claim, at the first reset, and not before.
TEST_F(SoundOutputTest, ASignalsHandlerGoesInWithTheRecordingsClaim)
{
    if (caughtHere(SIGTERM))
        GTEST_SKIP() << "an earlier test in this process put the signal handlers in; run this "
                        "test alone, as ctest does, to see when they go in";
    for (const std::string kind : {"wav", "log"}) {
        SCOPED_TRACE(kind);
        const std::string path = dir_.file("out." + kind);
        const ChildResult child = runInChild([&] {
            const auto handled = [] {
                struct sigaction now {};
                sigaction(SIGTERM, nullptr, &now);
                return now.sa_handler != SIG_DFL;
            };
            setenv("KLAXMOOR_DSP", (kind + ":" + path).c_str(), 1);
            if (!output().open().ok())
                return 1;
            if (handled())
                return 2;
            resetAndSpeakerOn(output());
            if (!handled())
                return 3;
            closeOutput();
            return 0;
        });
        ASSERT_TRUE(WIFEXITED(child.wait_status)) << child.stderr_text;
        EXPECT_EQ(WEXITSTATUS(child.wait_status), 0) << "2: handled before the claim, 3: not after";
        std::filesystem::remove(path);
    }
}

// Through a board's output stage the file holds 16-bit samples at 48 kHz: a signal leaves it
// whole with what the stage had let out (the few milliseconds still in it are lost), and a
// full disk cuts it after its last whole sample.
TEST_F(SoundOutputTest, FilteredWavFileStaysWholeAtASignalAndOnAFullDisk)
{
    struct Case {
        const char* name;
        int frames;              // played at 5011 Hz
        rlim_t file_limit_bytes; // odd, to cut a sample in two; 0 for none
    };
    const std::string path = dir_.file("out.wav");
    const Case cases[] = {
        {.name = "signal", .frames = 20000, .file_limit_bytes = 0},
        {.name = "full disk", .frames = 300000, .file_limit_bytes = 100001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult child = runInChild([&] {
            if (c.file_limit_bytes > 0) {
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{c.file_limit_bytes, c.file_limit_bytes};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            setenv("KLAXMOOR_DSP", ("wav:" + path).c_str(), 1);
            unsetenv("KLAXMOOR_DSP_RATE");
            setenv("KLAXMOOR_DSP_FILTER", "sb2", 1);
            if (!output().open().ok())
                return 1;
            resetAndSpeakerOn(output());
            for (int i = 0; i < c.frames; ++i)
                playSample(output(), static_cast<std::uint8_t>(128 + (i % 64) - 32));
            if (c.file_limit_bytes == 0)
                std::raise(SIGINT);
            closeOutput();
            return 0;
        });
        const WavContents wav = readWav(readFileBytes(path));
        EXPECT_EQ(wav.problem, "");
        EXPECT_EQ(wav.rate_hz, 48000u);
        EXPECT_EQ(wav.bits_per_sample, 16);
        EXPECT_EQ(wav.frames.size() % 2, 0u);
        if (c.file_limit_bytes == 0) {
            ASSERT_TRUE(WIFSIGNALED(child.wait_status)) << child.stderr_text;
            EXPECT_EQ(WTERMSIG(child.wait_status), SIGINT);
            // round(20000 * 48000 / 5011) samples, less at most 50 ms still in the stage.
            const std::size_t all = 191579;
            EXPECT_LE(wav.frames.size() / 2, all);
            EXPECT_GE(wav.frames.size() / 2, all - 2400);
        } else {
            ASSERT_TRUE(WIFEXITED(child.wait_status)) << child.stderr_text;
            EXPECT_EQ(child.stderr_text, fileTooLargeLine(path));
            EXPECT_GT(wav.frames.size(), 0u);
            EXPECT_LE(wav.frames.size(), c.file_limit_bytes - kWavHeaderBytes);
        }
        std::filesystem::remove(path);
    }
}

// A pipe, as for KLAXMOOR_DSP=log:/dev/stdout | less, reopened through /proc like a shell does.
class Pipe {
public:
    Pipe() { EXPECT_EQ(pipe(fds_), 0); }
    ~Pipe()
    {
        close(fds_[0]);
        close(fds_[1]);
    }
    std::string writePath() const { return "/proc/self/fd/" + std::to_string(fds_[1]); }
    std::string readAvailable()
    {
        close(fds_[1]);
        fds_[1] = -1;
        std::string text;
        char chunk[256];
        for (ssize_t got; (got = read(fds_[0], chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<std::size_t>(got));
        return text;
    }

private:
    int fds_[2] = {-1, -1};
};

TEST_F(SoundOutputTest, LogCanGoToAPipeButAWavFileCannot)
{
    Pipe log_pipe;
    choose("log:" + log_pipe.writePath());
    ASSERT_EQ(output().open().reason(), "");
    output().outByte(kResetPort, 1);
    EXPECT_EQ(output().inByte(kReadDataPort), 0xFF);
    closeOutput();
    EXPECT_EQ(log_pipe.readAvailable(), "out 0x226 0x01\nin 0x22a\n");

    Pipe wav_pipe;
    choose("wav:" + wav_pipe.writePath());
    EXPECT_EQ(output().open().reason(),
              "KLAXMOOR_DSP: cannot create \"" + wav_pipe.writePath()
                  + "\": a WAV file must be seekable, not a pipe or terminal");
    EXPECT_EQ(wav_pipe.readAvailable(), "");
}

TEST_F(SoundOutputTest, FullDiskMidSoundIsReportedAndTheWavFileStaysWhole)
{
    const std::string path = dir_.file("out.wav");
    // Small enough to hit mid-sound, odd so that the pad byte has no room.
    constexpr rlim_t kFileLimitBytes = 100001;
    const ChildResult child = playOntoAFullDisk("wav:" + path, kFileLimitBytes, 300000);
    ASSERT_NO_FATAL_FAILURE(expectFullDiskReported(child, path));

    const WavContents wav = readWav(readFileBytes(path));
    EXPECT_EQ(wav.problem, "");
    EXPECT_GT(wav.frames.size(), 0u);
    for (std::size_t i = 0; i < wav.frames.size(); ++i)
        ASSERT_EQ(wav.frames[i], static_cast<std::uint8_t>(i)) << "frame " << i;
}

// A log that runs out of room mid-line is cut back to its last whole line, as a WAV file is
// to whole frames.
TEST_F(SoundOutputTest, FullDiskMidSoundLeavesTheLogOnAWholeLine)
{
    const std::string path = dir_.file("out.log");
    // Past the first buffer, and not at the end of a line: "out 0x22c 0x.." lines are 15 bytes.
    constexpr rlim_t kFileLimitBytes = 100003;
    const ChildResult child = playOntoAFullDisk("log:" + path, kFileLimitBytes, 20000);
    ASSERT_NO_FATAL_FAILURE(expectFullDiskReported(child, path));

    const std::string text = fileContent(path);
    ASSERT_GT(text.size(), 65536u); // past the output's buffer
    EXPECT_LE(text.size(), kFileLimitBytes);
    EXPECT_EQ(text.back(), '\n');
    // Every line one of the log's, in the order played: the driver's start, then the samples.
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> expected = {"out 0x226 0x01", "out 0x226 0x00", "out 0x22c 0xd1"};
    for (int i = 0; i < 20000; ++i) {
        char sample[32];
        std::snprintf(sample, sizeof sample, "out 0x22c 0x%02x", static_cast<std::uint8_t>(i));
        expected.push_back("out 0x22c 0x10");
        expected.push_back(sample);
    }
    std::size_t at = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(at, expected.size());
        ASSERT_EQ(line, expected[at]) << "line " << at;
        ++at;
    }
}

// A WAV file this run created, whose header did not fit, is removed again, as any other
// refusal leaves nothing; a file that was there before stays.
TEST_F(SoundOutputTest, AWavFileThatCouldNotStartIsRemovedOnlyWhenThisRunMadeIt)
{
    struct Case {
        const char* name;
        bool there_before;
    };
    const Case cases[] = {{"made by the run", false}, {"there before", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_.file("out.wav");
        if (c.there_before)
            dir_.write("out.wav", "");
        // Less than a header.
        constexpr rlim_t kFileLimitBytes = 20;
        const ChildResult child = playOntoAFullDisk("wav:" + path, kFileLimitBytes, 1);
        ASSERT_NO_FATAL_FAILURE(expectFullDiskReported(child, path));
        EXPECT_EQ(std::filesystem::exists(path), c.there_before);
        std::filesystem::remove(path);
    }
}

} // namespace
