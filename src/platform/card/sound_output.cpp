#include "platform/card/sound_output.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unistd.h>

#include "platform/card/live_output.h"
#include "platform/files/output_file.h"
#include "platform/card/port_log.h"
#include "platform/signal_cleanup.h"
#include "platform/card/sim_card.h"
#include "platform/card/sound_settings.h"
#include "platform/card/wav_output.h"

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
    virtual ~OutputEnd() = default;
    OutputEnd(const OutputEnd&) = delete;
    OutputEnd& operator=(const OutputEnd&) = delete;

    DspPort& port() const { return port_; }
    // Completes the output: live sound played out, a file finished and closed. Returns ""
    // or the line to report.
    virtual std::string finish() = 0;
    // Makes a file whole from a signal handler; async-signal-safe.
    virtual void finishFromSignal() {}

protected:
    // Only kept: port may be a member that the derived class has yet to build.
    explicit OutputEnd(DspPort& port) : port_(port) {}

private:
    DspPort& port_;
};

// The file a wav: or log: setting names, held as checked at start until a sound claims it.
class SettingFile {
public:
    SettingFile(const std::string& path, int held_fd) : path_(path), heldFd_(held_fd) {}
    ~SettingFile()
    {
        // Never played: the file was only looked at.
        if (heldFd_ >= 0)
            close(heldFd_);
    }
    SettingFile(const SettingFile&) = delete;
    SettingFile& operator=(const SettingFile&) = delete;

    bool claimed() const { return claimed_; }

    // Claims the file, once: its descriptor, or -1 when it is refused, which is reported
    // here, and the sound goes on unrecorded.
    int claim()
    {
        claimed_ = true;
        int fd = -1;
        const Status claimed = claimOutputFile(path_, heldFd_, fd);
        heldFd_ = -1;
        if (!claimed.ok())
            report(claimed.reason());
        return fd;
    }

    std::string cannotWrite(const std::string& reason) const
    {
        return outputFileMessage("cannot write", path_, reason);
    }

    void report(const std::string& reason) const
    {
        std::fprintf(stderr, "klaxmoor: %s\n", cannotWrite(reason).c_str());
    }

private:
    std::string path_;
    int heldFd_;
    bool claimed_ = false;
};

// Live sound through the simulated card; the device reports its own failures.
class LiveEnd : public OutputEnd {
public:
    explicit LiveEnd(std::uint32_t rate_hz) : OutputEnd(card_), live_(rate_hz), card_(live_) {}
    std::string finish() override
    {
        live_.drain();
        return "";
    }

private:
    LiveOutput live_;
    SimCard card_;
};

// The card's frames as a WAV file, claimed when the card first comes out of reset; until
// then, and when it cannot be had, frames go nowhere.
class WavEnd : public FrameSink, public OutputEnd {
public:
    WavEnd(const std::string& path, int held_fd, std::uint32_t rate_hz)
        : OutputEnd(card_), file_(path, held_fd), wav_(rate_hz), card_(*this)
    {
    }
    void cardReset() override
    {
        if (file_.claimed())
            return;
        const int fd = file_.claim();
        if (fd < 0)
            return;
        const std::string reason = wav_.start(fd);
        if (!reason.empty())
            file_.report(reason);
    }
    void putFrame(std::uint8_t frame) override { wav_.putFrame(frame); }
    void putFrames(const std::uint8_t* frames, std::size_t count) override { wav_.putFrames(frames, count); }
    std::string finish() override
    {
        const std::string reason = wav_.finish();
        return reason.empty() ? "" : file_.cannotWrite(reason);
    }
    void finishFromSignal() override { wav_.finishFromSignal(); }

private:
    SettingFile file_;
    WavOutput wav_;
    SimCard card_;
};

// A log of the port accesses, claimed at the first access, the first write of a reset.
class LogEnd : public DspPort, public OutputEnd {
public:
    LogEnd(const std::string& path, int held_fd) : OutputEnd(static_cast<DspPort&>(*this)), file_(path, held_fd) {}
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
    std::string finish() override
    {
        const std::string reason = log_.finish();
        return reason.empty() ? "" : file_.cannotWrite(reason);
    }
    void finishFromSignal() override { log_.finishFromSignal(); }

private:
    void claimOnce()
    {
        if (file_.claimed())
            return;
        const int fd = file_.claim();
        if (fd >= 0)
            log_.start(fd);
    }

    SettingFile file_;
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

void finishOnSignal()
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

} // namespace

std::string openSoundOutput()
{
    closeSoundOutput();
    SoundSettings settings;
    const std::string message = readSoundSettings(settings);
    if (!message.empty())
        return message;

    std::unique_ptr<OutputEnd>& end = state().end;
    switch (settings.kind) {
    case OutputKind::audio:
        end = std::make_unique<LiveEnd>(settings.rateHz);
        break;
    case OutputKind::wav:
    case OutputKind::log: {
        const bool is_wav = settings.kind == OutputKind::wav;
        int held_fd = -1;
        const Status checked = checkOutputFile(settings.path, is_wav, held_fd);
        if (!checked.ok())
            return outputFileMessage("cannot create", settings.path, checked.reason());
        watchForSignals();
        if (is_wav)
            end = std::make_unique<WavEnd>(settings.path, held_fd, settings.rateHz);
        else
            end = std::make_unique<LogEnd>(settings.path, held_fd);
        signal_end.store(end.get());
        break;
    }
    case OutputKind::none:
        break;
    }
    return "";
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
    const std::string problem = end->finish();
    // A finished file needs no more from a signal; cleared before it is freed.
    signal_end.store(nullptr);
    if (!problem.empty())
        std::fprintf(stderr, "klaxmoor: %s\n", problem.c_str());
    end.reset();
}

void setDspPort(DspPort* port)
{
    state().routed = port;
}
