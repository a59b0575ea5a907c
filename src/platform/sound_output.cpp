#include "platform/sound_output.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/live_output.h"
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
constexpr std::uint8_t kNothingThere = 0xFF;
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

struct SoundOutput {
    EmptyPortSpace empty;
    std::unique_ptr<FrameSink> sink;
    LiveOutput* live = nullptr;
    WavOutput* wav = nullptr;
    std::unique_ptr<SimCard> card;
    std::unique_ptr<PortLog> log;
    std::string path;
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
    case OutputKind::Wav: {
        auto wav = std::make_unique<WavOutput>(rate_hz);
        const std::string reason = wav->create(choice.path);
        if (!reason.empty())
            return cannotCreate(choice.path, reason);
        watchForSignals();
        output.wav = wav.get();
        signal_wav.store(output.wav);
        output.sink = std::move(wav);
        break;
    }
    case OutputKind::Log: {
        auto log = std::make_unique<PortLog>();
        const std::string reason = log->create(choice.path);
        if (!reason.empty())
            return cannotCreate(choice.path, reason);
        watchForSignals();
        output.log = std::move(log);
        signal_log.store(output.log.get());
        output.chosen = output.log.get();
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
        reason = output.wav->finish();
    if (output.log)
        reason = output.log->finish();
    // Closed files need no more from a signal; clear before they are freed.
    signal_wav.store(nullptr);
    signal_log.store(nullptr);
    if (!reason.empty())
        std::fprintf(stderr, "klaxmoor: %s: cannot write %s: %s\n", kOutputVariable,
                     quoted(output.path).c_str(), reason.c_str());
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
