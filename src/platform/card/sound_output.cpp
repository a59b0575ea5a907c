#include "platform/card/sound_output.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/card/live_output.h"
#include "platform/card/output_stage.h"
#include "platform/card/port_log.h"
#include "platform/card/sim_card.h"
#include "platform/card/sound_settings.h"
#include "platform/card/staged_sink.h"
#include "platform/card/wav_output.h"
#include "platform/claim/output_file.h"
#include "platform/files/file_system.h"
#include "platform/platform.h"
#include "platform/process/signal_cleanup.h"

// One place the port accesses go, from SoundOutput::open to SoundOutput::close.
class OutputEnd {
public:
    OutputEnd() = default;
    virtual ~OutputEnd() = default;
    OutputEnd(const OutputEnd&) = delete;
    OutputEnd& operator=(const OutputEnd&) = delete;

    // The port space the accesses reach: the card model, or the log that stands in for it.
    virtual DspPort& port() = 0;
    // Completes the output: live sound played out, a file finished and closed; refused with
    // the line to report.
    virtual Status finish() = 0;
    // Makes a file whole from a signal handler; async-signal-safe.
    virtual void finishFromSignal() {}
};

namespace {

// Live sound through the simulated card; the device's failures go to the report.
class LiveEnd : public OutputEnd {
public:
    LiveEnd(std::uint32_t rate_hz, SoundProblemReport report)
        : live_(rate_hz, std::move(report)), card_(live_)
    {
    }
    DspPort& port() override { return card_; }
    Status finish() override
    {
        live_.drain();
        return Status();
    }

private:
    LiveOutput live_;
    SimCard card_;
};

// Live sound through the simulated card and its board's output stage, 16-bit at 48 kHz.
class StagedLiveEnd : public OutputEnd {
public:
    StagedLiveEnd(std::unique_ptr<OutputStage> stage, std::uint32_t rate_hz,
                  const SoundProblemReport& report)
        : live_(kOutputStageRateHz, report), staged_(std::move(stage), rate_hz, live_, report),
          card_(staged_)
    {
    }
    DspPort& port() override { return card_; }
    Status finish() override
    {
        staged_.finish();
        live_.drain();
        return Status();
    }

private:
    LiveOutput live_;
    StagedSink staged_;
    SimCard card_;
};

// Records into the file a wav: or log: setting names, held as checked at start and claimed
// once, when the first sound begins. Until then, and when it is refused (the refusal goes to
// the report), what would go into it goes nowhere and the sound goes on.
class FileEnd : public OutputEnd {
public:
    ~FileEnd() override
    {
        // Never played: the file was only looked at.
        if (heldFd_ >= 0)
            close(heldFd_);
    }
    Status finish() final
    {
        const Status finished = finishRecording();
        return finished.ok() ? finished : outputFileRefused("cannot write", path_, finished);
    }

protected:
    FileEnd(const std::string& path, int held_fd, const SoundProblemReport& report)
        : path_(path), heldFd_(held_fd), report_(report)
    {
    }

    // The first call claims the file and starts the recording on it; later calls do nothing.
    void claimOnce()
    {
        if (!claimed_)
            claim();
    }
    // What the file begins as once emptied, before the recording starts: written over an old
    // file's start before it is cut, so that it never reads as anything else.
    virtual std::vector<std::uint8_t> firstBytes() const { return {}; }
    // Begins the recording on the claimed file, which it then owns.
    virtual Status startRecording(int fd) = 0;
    // Completes the recording and closes its file.
    virtual Status finishRecording() = 0;

private:
    void claim()
    {
        claimed_ = true;
        // A signal as the file is emptied would find no recording begun to finish; held, it
        // lands once the recording has begun.
        const FatalSignalsHeld held;
        ClaimedFile file;
        const Status claimed = claimOutputFile(path_, heldFd_, platform().guard, file,
                                               firstBytes());
        heldFd_ = -1;
        const Status started = claimed.ok() ? startRecording(file.fd) : claimed;
        endClaim(file, started.ok());
        if (started.ok())
            return;
        if (report_)
            report_(outputFileRefused("cannot write", path_, started));
    }

    std::string path_;
    int heldFd_;
    const SoundProblemReport& report_;
    bool claimed_ = false;
};

// The card's frames as a WAV file, claimed when the card first comes out of reset.
class WavEnd : public FrameSink, public FileEnd {
public:
    WavEnd(const std::string& path, int held_fd, std::uint32_t rate_hz,
           const SoundProblemReport& report)
        : FileEnd(path, held_fd, report), wav_(rate_hz), card_(*this)
    {
    }
    DspPort& port() override { return card_; }
    void cardReset() override { claimOnce(); }
    void putFrame(std::uint8_t frame) override { wav_.putFrame(frame); }
    void putFrames(const std::uint8_t* frames, std::size_t count) override
    {
        wav_.putFrames(frames, count);
    }
    void finishFromSignal() override { wav_.finishFromSignal(); }

private:
    std::vector<std::uint8_t> firstBytes() const override { return wav_.emptyHeader(); }
    Status startRecording(int fd) override { return wav_.start(fd); }
    Status finishRecording() override { return wav_.finish(); }

    WavOutput wav_;
    SimCard card_;
};

// The card's output stage as a 16-bit 48 kHz WAV file, claimed when the card first comes out
// of reset. At a signal the file is made whole with the samples written so far; the few
// milliseconds still in the stage are lost.
class StagedWavEnd : public SampleSink, public FileEnd {
public:
    StagedWavEnd(const std::string& path, int held_fd, std::unique_ptr<OutputStage> stage,
                 std::uint32_t rate_hz, const SoundProblemReport& report)
        : FileEnd(path, held_fd, report), wav_(kOutputStageRateHz, kStagedBitsPerSample),
          staged_(std::move(stage), rate_hz, *this, report), card_(staged_)
    {
    }
    DspPort& port() override { return card_; }
    void cardReset() override { claimOnce(); }
    void putSamples(const std::int16_t* samples, std::size_t count) override
    {
        wav_.putSamples(samples, count);
    }
    void finishFromSignal() override { wav_.finishFromSignal(); }

private:
    static constexpr std::uint16_t kStagedBitsPerSample = 16;

    std::vector<std::uint8_t> firstBytes() const override { return wav_.emptyHeader(); }
    Status startRecording(int fd) override { return wav_.start(fd); }
    Status finishRecording() override
    {
        staged_.finish();
        return wav_.finish();
    }

    WavOutput wav_;
    StagedSink staged_;
    SimCard card_;
};

// A log of the port accesses, claimed at the first access, the first write of a reset.
class LogEnd : public DspPort, public FileEnd {
public:
    LogEnd(const std::string& path, int held_fd, const SoundProblemReport& report)
        : FileEnd(path, held_fd, report)
    {
    }
    DspPort& port() override { return *this; }
    void outByte(std::uint16_t port, std::uint8_t value) override
    {
        claimOnce();
        log_.outByte(port, value);
    }
    std::uint8_t inByte(std::uint16_t port) override
    {
        claimOnce();
        return log_.inByte(port);
    }
    void finishFromSignal() override { log_.finishFromSignal(); }

private:
    Status startRecording(int fd) override
    {
        log_.start(fd);
        return Status();
    }
    Status finishRecording() override { return log_.finish(); }

    PortLog log_;
};

// The output stage KLAXMOOR_DSP_FILTER names, made at start so that a missing libsoxr is said
// before anything plays; none for off, for a log (the card's input, the same either way) and
// for no output.
Status openStage(const SoundSettings& settings, std::unique_ptr<OutputStage>& stage)
{
    const bool heard = settings.kind == OutputKind::audio || settings.kind == OutputKind::wav;
    if (settings.filter == OutputFilter::off || !heard)
        return Status();
    const Status opened = OutputStage::open(settings.filter, settings.rateHz, stage);
    return opened.ok() ? opened : outputStageRefused(opened);
}

// Checks the file a wav: or log: setting names, changing nothing, and makes the end that
// will record into it, through stage when there is one.
Status openFileEnd(const SoundSettings& settings, const SoundProblemReport& report,
                   std::unique_ptr<OutputStage> stage, std::unique_ptr<OutputEnd>& end)
{
    const bool is_wav = settings.kind == OutputKind::wav;
    int held_fd = -1;
    const Status checked = checkOutputFile(settings.path, is_wav, held_fd);
    if (!checked.ok())
        return outputFileRefused("cannot create", settings.path, checked);
    if (is_wav && stage)
        end = std::make_unique<StagedWavEnd>(settings.path, held_fd, std::move(stage),
                                             settings.rateHz, report);
    else if (is_wav)
        end = std::make_unique<WavEnd>(settings.path, held_fd, settings.rateHz, report);
    else
        end = std::make_unique<LogEnd>(settings.path, held_fd, report);
    return Status();
}

} // namespace

SoundOutput::SoundOutput(SoundProblemReport report) : report_(std::move(report)) {}

SoundOutput::~SoundOutput()
{
    // What close would have reported is lost with the output; the owner closes it first.
    (void)close();
    // A signal after this, at exit or in a host that makes another output, finds it gone.
    if (watchingSignals_)
        removeSignalCleanup(finishOnSignal, this);
}

void SoundOutput::finishOnSignal(void* output)
{
    if (OutputEnd* end = static_cast<SoundOutput*>(output)->signalEnd_.load())
        end->finishFromSignal();
}

Status SoundOutput::open()
{
    // A recording made before goes whole first, its failure said as the sound goes on.
    if (const Status closed = close(); !closed.ok() && report_)
        report_(closed);
    SoundSettings settings;
    if (const Status read = readSoundSettings(settings); !read.ok())
        return read;
    std::unique_ptr<OutputStage> stage;
    if (const Status made = openStage(settings, stage); !made.ok())
        return made;
    switch (settings.kind) {
    case OutputKind::audio:
        if (stage)
            end_ = std::make_unique<StagedLiveEnd>(std::move(stage), settings.rateHz, report_);
        else
            end_ = std::make_unique<LiveEnd>(settings.rateHz, report_);
        return Status();
    case OutputKind::wav:
    case OutputKind::log:
        if (const Status opened = openFileEnd(settings, report_, std::move(stage), end_);
            !opened.ok())
            return opened;
        // The cleanup reaches this output until its destructor takes it back; once is enough.
        if (!watchingSignals_) {
            watchingSignals_ = true;
            addSignalCleanup(finishOnSignal, this);
        }
        signalEnd_.store(end_.get());
        return Status();
    case OutputKind::none:
        break;
    }
    return Status();
}

Status SoundOutput::close()
{
    if (!end_)
        return Status();
    const Status finished = end_->finish();
    // A finished file needs no more from a signal; cleared before it is freed.
    signalEnd_.store(nullptr);
    end_.reset();
    return finished;
}

// With no end (KLAXMOOR_DSP=none, before open, after close), a port space with nothing
// behind it, as on a machine without a card.

void SoundOutput::outByte(std::uint16_t port, std::uint8_t value)
{
    if (end_)
        end_->port().outByte(port, value);
}

void SoundOutput::outCommandRun(std::uint16_t port, std::uint8_t command,
                                const std::uint8_t* values, std::size_t count)
{
    if (end_)
        end_->port().outCommandRun(port, command, values, count);
}

bool SoundOutput::takesCommandRuns() const
{
    return end_ && end_->port().takesCommandRuns();
}

std::uint8_t SoundOutput::inByte(std::uint16_t port)
{
    return end_ ? end_->port().inByte(port) : kNothingThere;
}
