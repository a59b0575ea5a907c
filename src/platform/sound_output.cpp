#include "platform/sound_output.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

#include "platform/live_output.h"
#include "platform/output_file.h"
#include "platform/port_log.h"
#include "platform/signal_cleanup.h"
#include "platform/sim_card.h"
#include "platform/wav_output.h"

namespace {

constexpr const char* kOutputVariable = "KLAXMOOR_DSP";
constexpr const char* kRateVariable = "KLAXMOOR_DSP_RATE";
// 11025 Hz / 2.2: a sound recorded at 11025 Hz and played with the step 2.2 keeps its pitch.
constexpr std::uint32_t kDefaultRateHz = 5011;
constexpr std::uint32_t kMinRateHz = 1000;
constexpr std::uint32_t kMaxRateHz = 192000;
constexpr std::uint32_t kDecimalBase = 10;
// ASCII's control characters: below the space, and DEL.
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

// A port space with nothing behind it, as on a machine without a card.
class EmptyPortSpace : public DspPort {
public:
    void outByte(std::uint16_t, std::uint8_t) override {}
    std::uint8_t inByte(std::uint16_t) override { return kNothingThere; }
};

enum class OutputKind { Audio, Wav, Log, None };

struct OutputChoice {
    OutputKind kind = OutputKind::Audio;
    std::string path;
};

// A WAV file that is claimed when the card first comes out of reset; until then, and when
// it cannot be had, frames go nowhere.
class WavOnFirstReset : public FrameSink {
public:
    explicit WavOnFirstReset(std::uint32_t rate_hz) : wav(rate_hz) {}
    void cardReset() override;
    void putFrame(std::uint8_t frame) override { wav.putFrame(frame); }
    void putFrames(const std::uint8_t* frames, std::size_t count) override { wav.putFrames(frames, count); }

    WavOutput wav;
};

// A port log that is claimed at the first port access, the first write of a reset.
class LogOnFirstAccess : public DspPort {
public:
    void outByte(std::uint16_t port, std::uint8_t value) override
    {
        if (!claimed_)
            claim();
        log.outByte(port, value);
    }
    std::uint8_t inByte(std::uint16_t port) override
    {
        if (!claimed_)
            claim();
        return log.inByte(port);
    }

    PortLog log;

private:
    void claim();
    bool claimed_ = false;
};

struct SoundOutput {
    EmptyPortSpace empty;
    std::unique_ptr<FrameSink> sink;
    LiveOutput* live = nullptr;
    WavOnFirstReset* wav = nullptr;
    std::unique_ptr<SimCard> card;
    std::unique_ptr<LogOnFirstAccess> log;
    std::string path;
    // The output file opened at start, until it is claimed.
    int held_fd = -1;
    bool claimed = false;
    DspPort* chosen = &empty;
    DspPort* routed = nullptr;
};

SoundOutput& state()
{
    static SoundOutput output;
    return output;
}

// What the signal cleanup may finish; set only while the file is open.
std::atomic<WavOutput*> signal_wav{nullptr};
std::atomic<PortLog*> signal_log{nullptr};
static_assert(std::atomic<WavOutput*>::is_always_lock_free, "read from a signal handler");

void finishOnSignal()
{
    if (WavOutput* wav = signal_wav.load())
        wav->finishFromSignal();
    if (PortLog* log = signal_log.load())
        log->finishFromSignal();
}

void watchForSignals()
{
    static bool registered = false;
    if (!registered) {
        registered = true;
        addSignalCleanup(finishOnSignal);
    }
}

// An empty variable counts as unset, as NO_COLOR does.
std::string readVariable(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

// The value in double quotes, with control characters escaped so the message stays one line.
std::string quoted(const std::string& value)
{
    std::string text = "\"";
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < kFirstPrintable || byte == kDelete) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            text += escape;
        } else {
            text += c;
        }
    }
    return text + "\"";
}

std::string parseOutput(const std::string& value, OutputChoice& choice)
{
    const std::string wav_prefix = "wav:";
    const std::string log_prefix = "log:";
    if (value.empty() || value == "audio") {
        choice.kind = OutputKind::Audio;
    } else if (value == "none") {
        choice.kind = OutputKind::None;
    } else if (value.starts_with(wav_prefix) || value.starts_with(log_prefix)) {
        choice.kind = value.starts_with(wav_prefix) ? OutputKind::Wav : OutputKind::Log;
        choice.path = value.substr(wav_prefix.size());
        if (choice.path.empty())
            return std::string(kOutputVariable) + ": " + quoted(value) + " names no file";
    } else {
        return std::string(kOutputVariable) + ": " + quoted(value)
               + " is not audio, none, wav:FILE or log:FILE";
    }
    return "";
}

std::string parseRate(const std::string& value, std::uint32_t& rate_hz)
{
    if (value.empty()) {
        rate_hz = kDefaultRateHz;
        return "";
    }
    std::uint32_t number = 0;
    bool digits_only = true;
    for (char c : value) {
        if (c < '0' || c > '9') {
            digits_only = false;
            break;
        }
        // Stop growing past the limit so a long string cannot overflow.
        if (number <= kMaxRateHz)
            number = number * kDecimalBase + static_cast<std::uint32_t>(c - '0');
    }
    if (!digits_only || number < kMinRateHz || number > kMaxRateHz)
        return std::string(kRateVariable) + ": " + quoted(value) + " is not a whole number from "
               + std::to_string(kMinRateHz) + " to " + std::to_string(kMaxRateHz);
    rate_hz = number;
    return "";
}

std::string cannotCreate(const std::string& path, const std::string& reason)
{
    return std::string(kOutputVariable) + ": cannot create " + quoted(path) + ": " + reason;
}

void reportCannotWrite(const std::string& path, const std::string& reason)
{
    std::fprintf(stderr, "klaxmoor: %s: cannot write %s: %s\n", kOutputVariable, quoted(path).c_str(),
                 reason.c_str());
}

// The output file, once a sound is played: -1 when it is refused, which has been reported,
// and the sound goes on unrecorded.
int claimForPlayback()
{
    SoundOutput& output = state();
    output.claimed = true;
    std::string reason;
    const int fd = claimOutputFile(output.path, output.held_fd, reason);
    output.held_fd = -1;
    if (fd < 0)
        reportCannotWrite(output.path, reason);
    return fd;
}

void WavOnFirstReset::cardReset()
{
    if (state().claimed)
        return;
    const int fd = claimForPlayback();
    if (fd < 0)
        return;
    const std::string reason = wav.start(fd);
    if (!reason.empty())
        reportCannotWrite(state().path, reason);
}

void LogOnFirstAccess::claim()
{
    claimed_ = true;
    const int fd = claimForPlayback();
    if (fd >= 0)
        log.start(fd);
}

} // namespace

std::string openSoundOutput()
{
    closeSoundOutput();
    OutputChoice choice;
    std::string message = parseOutput(readVariable(kOutputVariable), choice);
    if (!message.empty())
        return message;
    std::uint32_t rate_hz = 0;
    message = parseRate(readVariable(kRateVariable), rate_hz);
    if (!message.empty())
        return message;

    SoundOutput& output = state();
    switch (choice.kind) {
    case OutputKind::Audio: {
        auto live = std::make_unique<LiveOutput>(rate_hz);
        output.live = live.get();
        output.sink = std::move(live);
        break;
    }
    case OutputKind::Wav:
    case OutputKind::Log: {
        const std::string reason = checkOutputFile(choice.path, choice.kind == OutputKind::Wav, output.held_fd);
        if (!reason.empty())
            return cannotCreate(choice.path, reason);
        watchForSignals();
        if (choice.kind == OutputKind::Wav) {
            auto wav = std::make_unique<WavOnFirstReset>(rate_hz);
            output.wav = wav.get();
            signal_wav.store(&output.wav->wav);
            output.sink = std::move(wav);
        } else {
            output.log = std::make_unique<LogOnFirstAccess>();
            signal_log.store(&output.log->log);
            output.chosen = output.log.get();
        }
        break;
    }
    case OutputKind::None:
        break;
    }
    if (output.sink) {
        output.card = std::make_unique<SimCard>(*output.sink);
        output.chosen = output.card.get();
    }
    output.path = choice.path;
    return "";
}

DspPort& dspPort()
{
    SoundOutput& output = state();
    return output.routed != nullptr ? *output.routed : *output.chosen;
}

void closeSoundOutput()
{
    SoundOutput& output = state();
    output.chosen = &output.empty;
    std::string reason;
    if (output.live != nullptr)
        output.live->drain();
    if (output.wav != nullptr)
        reason = output.wav->wav.finish();
    if (output.log)
        reason = output.log->log.finish();
    // Closed files need no more from a signal; clear before they are freed.
    signal_wav.store(nullptr);
    signal_log.store(nullptr);
    if (!reason.empty())
        reportCannotWrite(output.path, reason);
    // Never played: the file was only looked at.
    if (output.held_fd >= 0)
        close(output.held_fd);
    output.held_fd = -1;
    output.claimed = false;
    output.card.reset();
    output.sink.reset();
    output.log.reset();
    output.live = nullptr;
    output.wav = nullptr;
    output.path.clear();
}

void setDspPort(DspPort* port)
{
    state().routed = port;
}
