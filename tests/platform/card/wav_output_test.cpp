#include "platform/card/wav_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "platform/card/wav_recording.h"
#include "support/child_process.h"
#include "support/file_content.h"
#include "support/temp_folder.h"
#include "support/wav_reader.h"

namespace {

// A new file for a WavOutput to start on, as the output file is handed over at the first reset.
int newFile(const std::string& path)
{
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

std::vector<std::uint8_t> someFrames(std::size_t count)
{
    std::vector<std::uint8_t> frames(count);
    for (std::size_t i = 0; i < count; ++i)
        frames[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return frames;
}

TEST(WavOutput, WritesTheCanonicalHeaderFramesAndPadByte)
{
    TempFolder dir;
    WavOutput wav(5011);
    ASSERT_EQ(wav.start(newFile(dir.file("out.wav"))).reason(), "");
    for (std::uint8_t frame : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}})
        wav.putFrame(frame);
    ASSERT_EQ(wav.finish().reason(), "");

    const std::vector<std::uint8_t> expected = {
        'R',  'I',  'F', 'F', 40, 0, 0, 0, 'W',  'A',  'V',  'E',  'f', 'm',
        't',  ' ',  16,  0,   0,  0, 1, 0, 1,    0,    0x93, 0x13, 0,   0, // 5011 Hz
        0x93, 0x13, 0,   0,                                                // bytes per second
        1,    0,    8,   0,                                        // block align, bits per sample
        'd',  'a',  't', 'a', 3,  0, 0, 0, 0x01, 0x80, 0xFF, 0x00, // three frames and the pad byte
    };
    EXPECT_EQ(readFileBytes(dir.file("out.wav")), expected);
}

TEST(WavOutput, SixteenBitFileHoldsItsSamplesLowByteFirst)
{
    TempFolder dir;
    WavOutput wav(48000, 16);
    ASSERT_EQ(wav.start(newFile(dir.file("out.wav"))).reason(), "");
    const std::int16_t samples[] = {1, -1, 0x1234, -32768, 32767};
    wav.putSamples(samples, 5);
    ASSERT_EQ(wav.finish().reason(), "");

    const std::vector<std::uint8_t> expected = {
        'R',  'I',  'F',  'F',  46, 0, 0, 0, 'W',  'A',  'V',  'E',  'f',  'm',
        't',  ' ',  16,   0,    0,  0, 1, 0, 1,    0,    0x80, 0xBB, 0,    0, // 48000 Hz
        0x00, 0x77, 1,    0, // 96000 bytes per second
        2,    0,    16,   0, // block align, bits per sample
        'd',  'a',  't',  'a',  10, 0, 0, 0, 0x01, 0x00, 0xFF, 0xFF, 0x34, 0x12,
        0x00, 0x80, 0xFF, 0x7F, // no pad byte: even
    };
    EXPECT_EQ(readFileBytes(dir.file("out.wav")), expected);
}

TEST(WavOutput, SizesMatchTheFramesForEveryCount)
{
    struct Case {
        std::size_t frames;
        std::uint32_t rate_hz;
    };
    // Around the 64 KiB buffer, where frames are written out in pieces.
    const std::size_t buffer = AppendingFile::kBufferBytes;
    const Case cases[] = {
        {0, 5011},
        {1, 5011},
        {2, 1000},
        {buffer - kWavHeaderBytes, 5011},
        {buffer - kWavHeaderBytes + 1, 5011},
        {buffer, 11025},
        {buffer + 1, 11025},
        {3 * buffer + 7, 192000},
    };
    for (const Case& c : cases)
        for (bool in_runs : {false, true}) {
            SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate_hz)
                         + " Hz" + (in_runs ? ", in runs" : ", one by one"));
            TempFolder dir;
            const std::vector<std::uint8_t> frames = someFrames(c.frames);
            WavOutput wav(c.rate_hz);
            ASSERT_EQ(wav.start(newFile(dir.file("out.wav"))).reason(), "");
            if (in_runs) {
                // Runs that do not divide the buffer, so that some straddle a flush.
                constexpr std::size_t kRun = 5003;
                for (std::size_t at = 0; at < frames.size(); at += kRun)
                    wav.putFrames(frames.data() + at, std::min(kRun, frames.size() - at));
            } else {
                for (std::uint8_t frame : frames)
                    wav.putFrame(frame);
            }
            ASSERT_EQ(wav.finish().reason(), "");

            const WavContents contents = readWav(readFileBytes(dir.file("out.wav")));
            EXPECT_EQ(contents.problem, "");
            EXPECT_EQ(contents.rate_hz, c.rate_hz);
            EXPECT_EQ(contents.channels, 1);
            EXPECT_EQ(contents.bits_per_sample, 8);
            EXPECT_EQ(contents.frames, frames);
        }
}

TEST(WavOutput, IsAValidEmptyFileFromCreationAndFinishesOnce)
{
    TempFolder dir;
    const std::string path = dir.file("out.wav");
    WavOutput wav(5011);
    ASSERT_EQ(wav.start(newFile(path)).reason(), "");
    // Even a program killed outright, before any cleanup, leaves this.
    EXPECT_EQ(readWav(readFileBytes(path)).problem, "");

    wav.putFrame(0x42);
    ASSERT_EQ(wav.finish().reason(), "");
    const std::vector<std::uint8_t> finished = readFileBytes(path);
    // More than a buffer's worth after the close: dropped, and never past the buffer.
    for (std::size_t i = 0; i < AppendingFile::kBufferBytes + 4464; ++i)
        wav.putFrame(0x43);
    const std::vector<std::uint8_t> run(AppendingFile::kBufferBytes + 4464, 0x44);
    wav.putFrames(run.data(), run.size());
    EXPECT_EQ(wav.finish().reason(), "");
    EXPECT_EQ(readFileBytes(path), finished);
    EXPECT_EQ(readWav(finished).frames, std::vector<std::uint8_t>{0x42});
}

TEST(WavOutput, FinishFromSignalCompletesAFileStillBeingWritten)
{
    TempFolder dir;
    const std::string path = dir.file("out.wav");
    const std::vector<std::uint8_t> frames = someFrames(AppendingFile::kBufferBytes + 3);
    WavOutput wav(5011);
    ASSERT_EQ(wav.start(newFile(path)).reason(), "");
    for (std::uint8_t frame : frames)
        wav.putFrame(frame);
    wav.finishFromSignal();
    // Twice, as when a second signal lands in the cleanup: the same file.
    wav.finishFromSignal();

    const WavContents contents = readWav(readFileBytes(path));
    EXPECT_EQ(contents.problem, "");
    EXPECT_EQ(contents.frames, frames);
}

// A little-endian size field of a file's header.
std::uint32_t sizeAt(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16
                                      | bytes[at + 3] << 24);
}

// Before it is finished, the header's sizes count the frames of every full buffer on disk, so
// that a run killed outright or a power cut leaves a file that says what it holds.
TEST(WavOutput, EachFlushBringsTheHeaderSizesUpToTheFramesOnDisk)
{
    TempFolder dir;
    const std::string path = dir.file("out.wav");
    const std::size_t buffer = AppendingFile::kBufferBytes;
    WavOutput wav(11025);
    ASSERT_EQ(wav.start(newFile(path)).reason(), "");
    const std::vector<std::uint8_t> frames = someFrames(2 * buffer + 100);
    wav.putFrames(frames.data(), frames.size());

    const std::vector<std::uint8_t> on_disk = readFileBytes(path);
    ASSERT_EQ(on_disk.size(), kWavHeaderBytes + 2 * buffer);
    EXPECT_EQ(sizeAt(on_disk, 4), 36 + 2 * buffer); // RIFF: "WAVE", fmt chunk, data chunk
    EXPECT_EQ(sizeAt(on_disk, 40), 2 * buffer);     // data
    const WavContents contents = readWav(on_disk);
    EXPECT_EQ(contents.problem, "");
    EXPECT_TRUE(std::equal(contents.frames.begin(), contents.frames.end(), frames.begin()));
    ASSERT_EQ(wav.finish().reason(), "");
}

// The same for 16-bit samples: the sizes count the whole samples on disk.
TEST(WavOutput, EachFlushBringsA16BitHeaderUpToTheSamplesOnDisk)
{
    TempFolder dir;
    const std::string path = dir.file("out.wav");
    const std::size_t buffer = AppendingFile::kBufferBytes;
    WavOutput wav(48000, 16);
    ASSERT_EQ(wav.start(newFile(path)).reason(), "");
    std::vector<std::int16_t> samples(buffer + 10);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(i * 40503u);
    wav.putSamples(samples.data(), samples.size());

    const std::vector<std::uint8_t> on_disk = readFileBytes(path);
    ASSERT_EQ(on_disk.size(), kWavHeaderBytes + 2 * buffer);
    EXPECT_EQ(sizeAt(on_disk, 40), 2 * buffer);
    const WavContents contents = readWav(on_disk);
    EXPECT_EQ(contents.problem, "");
    ASSERT_EQ(contents.frames.size(), 2 * buffer);
    for (std::size_t i = 0; i < buffer; ++i)
        ASSERT_EQ(static_cast<std::int16_t>(contents.frames[2 * i]
                                            | contents.frames[2 * i + 1] << 8),
                  samples[i])
            << "sample " << i;
    ASSERT_EQ(wav.finish().reason(), "");
}

// Files may grow to at most limit bytes until lift(), as on a disk that fills up: SIGXFSZ
// ignored, so that a write past the limit is cut short or refused with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &before_);
        xfsz_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = before_;
        lowered.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() { lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    void lift()
    {
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, xfsz_);
    }

private:
    rlimit before_{};
    void (*xfsz_)(int) = SIG_DFL;
};

// A full disk or a size limit that cuts a 16-bit sample in two leaves the file ending on the
// last whole sample, with an even data size; also where there is room again by the end (a
// file removed elsewhere), so that a pad byte would fit after the half sample.
TEST(WavOutput, A16BitFileCutMidSampleEndsOnItsLastWholeSample)
{
    struct Case {
        const char* name;
        bool room_again;  // the limit lifted before the file is finished
        bool from_signal; // finished by finishFromSignal, else by finish
    };
    const Case cases[] = {
        {"still full, finished", false, false},
        {"still full, at a signal", false, true},
        {"room again, finished", true, false},
        {"room again, at a signal", true, true},
    };
    constexpr std::size_t kWholeSamples = 1000;
    // The header, the whole samples and one byte of the next.
    constexpr rlim_t kLimit = kWavHeaderBytes + 2 * kWholeSamples + 1;
    // More than a buffer, so that its flush meets the limit.
    std::vector<std::int16_t> samples(AppendingFile::kBufferBytes);
    std::vector<std::uint8_t> whole;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(i * 40503u);
        if (i < kWholeSamples)
            whole.insert(whole.end(), {static_cast<std::uint8_t>(samples[i]),
                                       static_cast<std::uint8_t>(samples[i] >> 8)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string path = dir.file("out.wav");
        {
            WavOutput wav(48000, 16);
            FileSizeLimit limit(kLimit);
            ASSERT_EQ(wav.start(newFile(path)).reason(), "");
            wav.putSamples(samples.data(), samples.size());
            if (c.room_again)
                limit.lift();
            if (c.from_signal)
                wav.finishFromSignal();
            else
                EXPECT_EQ(wav.finish().systemErrno(), EFBIG);
        }
        const WavContents contents = readWav(readFileBytes(path));
        EXPECT_EQ(contents.problem, "");
        EXPECT_EQ(contents.bits_per_sample, 16);
        EXPECT_EQ(contents.frames, whole);
    }
}

// Past what the 32-bit sizes hold, the header keeps the largest even data size: whole 16-bit
// samples, no pad byte, and a RIFF size, which counts the pad byte, that does not wrap.
TEST(WavOutput, TheLargestDataSizeIsEvenAndItsRiffSizeDoesNotWrap)
{
    constexpr std::uint64_t kLargestSize = 0xFFFFFFFF;
    constexpr std::uint64_t kRiffOverhead = 36; // "WAVE", the fmt chunk, the data chunk's head
    for (std::uint16_t bits : {std::uint16_t{8}, std::uint16_t{16}}) {
        const WavOutput wav(11025, bits);
        for (std::uint64_t data_bytes :
             {kLargestSize - kRiffOverhead - 1, kLargestSize - kRiffOverhead, kLargestSize,
              kLargestSize + 1, kLargestSize + 2, std::uint64_t{1} << 40}) {
            SCOPED_TRACE(std::to_string(bits) + "-bit, " + std::to_string(data_bytes) + " bytes");
            const WavOutput::Header header = wav.makeHeader(data_bytes);
            const std::vector<std::uint8_t> bytes(header.begin(), header.end());
            const std::uint64_t data_size = sizeAt(bytes, 40);
            EXPECT_EQ(data_size % 2, 0u);
            EXPECT_EQ(sizeAt(bytes, 4), kRiffOverhead + data_size);
            // The largest: the next even size would not fit.
            EXPECT_GT(kRiffOverhead + data_size + 2, kLargestSize);
        }
    }
}

// The chain's WAV receiver records only the kind its file is made for: given the other kind
// too, an 8-bit file would take a 16-bit sample's two bytes as two frames, and a 16-bit one a
// frame as half a sample. Recorded in a child, whose claim puts in the signal handlers.
TEST(WavRecording, RecordsOnlyTheKindItsFileHolds)
{
    struct Case {
        std::uint16_t bits;
        std::vector<std::uint8_t> data;
    };
    const Case cases[] = {
        {8, {0x40, 0x41, 0x42}},
        {16, {0x34, 0x12, 0xCC, 0xED}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + "-bit");
        TempFolder dir;
        const std::string path = dir.file("out.wav");
        const ChildResult child = runInChild([&] {
            const std::uint8_t frames[] = {0x41, 0x42};
            const std::int16_t samples[] = {0x1234, -0x1234};
            const SoundProblemReport report;
            WavRecording recording(path, -1, 5011, c.bits, report);
            recording.cardReset();
            recording.putFrame(0x40);
            recording.putSamples(samples, std::size(samples));
            recording.putFrames(frames, std::size(frames));
            return recording.finish().ok() ? 0 : 1;
        });
        ASSERT_TRUE(WIFEXITED(child.wait_status)) << child.stderr_text;
        ASSERT_EQ(WEXITSTATUS(child.wait_status), 0) << child.stderr_text;
        const WavContents wav = readWav(readFileBytes(path));
        EXPECT_EQ(wav.problem, "");
        EXPECT_EQ(wav.bits_per_sample, c.bits);
        EXPECT_EQ(wav.frames, c.data);
    }
}

} // namespace
