#include "platform/card/sound_output.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/card/live_output.h"
#include "platform/card/port_log.h"
#include "platform/card/sim_card.h"
#include "platform/card/sound_settings.h"
#include "platform/card/wav_output.h"
#include "platform/files/output_file.h"
#include "platform/signal_cleanup.h"

namespace {

// A port space with nothing behind it, as on a machine without a card.
class EmptyPortSpace : public DspPort {
public:
    void outByte(std::uint16_t, std::uint8_t) override {}
    std::uint8_t inByte(std::uint16_t) override { return kNothingThere; }
};

// One place the port accesses go, from openSoundOutput to closeSoundOutput.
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

// Live sound through the simulated card; the device reports its own failures.
class LiveEnd : public OutputEnd {
public:
    explicit LiveEnd(std::uint32_t rate_hz) : live_(rate_hz), card_(live_) {}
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

// Records into the file a wav: or log: setting names, held as checked at start and claimed
// once, when the first sound begins. Until then, and when it is refused (said in one line
// on standard error), what would go into it goes nowhere and the sound goes on.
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
    FileEnd(const std::string& path, int held_fd) : path_(path), heldFd_(held_fd) {}

    // The first call claims the file and starts the recording on it; later calls do nothing.
    void claimOnce()
    {
        if (!claimed_)
            claim();
    }
    // Begins the recording on the claimed file, which it then owns.
    virtual Status startRecording(int fd) = 0;
    // Completes the recording and closes its file.
    virtual Status finishRecording() = 0;

private:
    void claim()
    {
        claimed_ = true;
        // Nothing was there at the start nor is now: what the claim opens, this run made.
        struct stat before {};
        const bool made_here = heldFd_ < 0 && lstat(path_.c_str(), &before) != 0 && errno == ENOENT;
        int fd = -1;
        const Status claimed = claimOutputFile(path_, heldFd_, fd);
        heldFd_ = -1;
        struct stat made {};
        const bool known = claimed.ok() && made_here && fstat(fd, &made) == 0;
        const Status started = claimed.ok() ? startRecording(fd) : claimed;
        if (started.ok())
            return;
        // A file this run made and could not even start goes again, as a refusal leaves
        // nothing; only while the name still leads to it, never to a file that was there.
        struct stat now {};
        if (known && lstat(path_.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
            unlink(path_.c_str());
        const Status refused = outputFileRefused("cannot write", path_, started);
        std::fprintf(stderr, "klaxmoor: %s\n", refused.reason().c_str());
    }

    std::string path_;
    int heldFd_;
    bool claimed_ = false;
};

// The card's frames as a WAV file, claimed when the card first comes out of reset.
class WavEnd : public FrameSink, public FileEnd {
public:
    WavEnd(const std::string& path, int held_fd, std::uint32_t rate_hz)
        : FileEnd(path, held_fd), wav_(rate_hz), card_(*this)
    {
    }
    DspPort& port() override { return card_; }
    void cardReset() override { claimOnce(); }
    void putFrame(std::uint8_t frame) override { wav_.putFrame(frame); }
    void putFrames(const std::uint8_t* frames, std::size_t count) override { wav_.putFrames(frames, count); }
    void finishFromSignal() override { wav_.finishFromSignal(); }

private:
    Status startRecording(int fd) override { return wav_.start(fd); }
    Status finishRecording() override { return wav_.finish(); }

    WavOutput wav_;
    SimCard card_;
};

// A log of the port accesses, claimed at the first access, the first write of a reset.
class LogEnd : public DspPort, public FileEnd {
public:
    LogEnd(const std::string& path, int held_fd) : FileEnd(path, held_fd) {}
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

struct SoundOutput {
    // KLAXMOOR_DSP=none, and before and after the output is open.
    EmptyPortSpace nothing;
    std::unique_ptr<OutputEnd> end;
    // A recorder that tests put in the output's place.
    DspPort* routed = nullptr;
};

SoundOutput& state()
{
    static SoundOutput output;
    return output;
}

// The file end the signal cleanup may finish; set only while it is open.
std::atomic<OutputEnd*> signal_end{nullptr};
static_assert(std::atomic<OutputEnd*>::is_always_lock_free, "read from a signal handler");

void finishOnSignal(void*)
{
    if (OutputEnd* end = signal_end.load())
        end->finishFromSignal();
}

void watchForSignals()
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        addSignalCleanup(finishOnSignal);
    }
}

// Checks the file a wav: or log: setting names, changing nothing, and makes the end that
// will record into it.
Status openFileEnd(const SoundSettings& settings, std::unique_ptr<OutputEnd>& end)
{
    const bool is_wav = settings.kind == OutputKind::wav;
    int held_fd = -1;
    const Status checked = checkOutputFile(settings.path, is_wav, held_fd);
    if (!checked.ok())
        return outputFileRefused("cannot create", settings.path, checked);
    watchForSignals();
    if (is_wav)
        end = std::make_unique<WavEnd>(settings.path, held_fd, settings.rateHz);
    else
        end = std::make_unique<LogEnd>(settings.path, held_fd);
    signal_end.store(end.get());
    return Status();
}

} // namespace

Status openSoundOutput()
{
    closeSoundOutput();
    SoundSettings settings;
    if (const Status read = readSoundSettings(settings); !read.ok())
        return read;
    switch (settings.kind) {
    case OutputKind::audio:
        state().end = std::make_unique<LiveEnd>(settings.rateHz);
        return Status();
    case OutputKind::wav:
    case OutputKind::log:
        return openFileEnd(settings, state().end);
    case OutputKind::none:
        break;
    }
    return Status();
}

DspPort& dspPort()
{
    SoundOutput& output = state();
    if (output.routed != nullptr)
        return *output.routed;
    return output.end ? output.end->port() : output.nothing;
}

void closeSoundOutput()
{
    std::unique_ptr<OutputEnd>& end = state().end;
    if (!end)
        return;
    const Status finished = end->finish();
    // A finished file needs no more from a signal; cleared before it is freed.
    signal_end.store(nullptr);
    if (!finished.ok())
        std::fprintf(stderr, "klaxmoor: %s\n", finished.reason().c_str());
    end.reset();
}

void setDspPort(DspPort* port)
{
    state().routed = port;
}
