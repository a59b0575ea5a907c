/*
 * Turns the three environment variables that configure the card's sound into one SoundSettings, or
 * into a one-line refusal. readSoundSettings runs the output, rate and filter parsers in that
 * order and stops at the first that fails. Each parser takes its variable's text and treats an
 * empty one as the default. The two functions at the end word failures met later, with the file or
 * the output stage, so that those lines too begin with the variable to change.
 */
#include "platform/card/sound_settings.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "platform/quoted_text.h"

namespace {

constexpr const char* kOutputVariable = "KLAXMOOR_DSP";
constexpr const char* kRateVariable = "KLAXMOOR_DSP_RATE";
constexpr const char* kFilterVariable = "KLAXMOOR_DSP_FILTER";
// 11025 Hz / 2.2: a sound recorded at 11025 Hz and played with the step 2.2 keeps its pitch.
constexpr std::uint32_t kDefaultRateHz = 5011;
// Both bounds are themselves accepted, and the refusal prints them from here, so a change reaches
// the message too.
constexpr std::uint32_t kMinRateHz = 1000;
constexpr std::uint32_t kMaxRateHz = 192000;

// An empty variable counts as unset, as NO_COLOR does.
std::string readVariable(const char* name)
{
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

Status parseOutput(const std::string& value, SoundSettings& settings)
{
    const std::string wav_prefix = "wav:";
    const std::string log_prefix = "log:";
    if (value.empty() || value == "audio") {
        settings.kind = OutputKind::audio;
    } else if (value == "none") {
        settings.kind = OutputKind::none;
    } else if (value.starts_with(wav_prefix) || value.starts_with(log_prefix)) {
        settings.kind = value.starts_with(wav_prefix) ? OutputKind::wav : OutputKind::log;
        // Both prefixes are four characters long, so one length cuts either: log:a.txt leaves
        // a.txt. A prefix of another length would need its own cut.
        settings.path = value.substr(wav_prefix.size());
        if (settings.path.empty())
            return Status::refused(std::string(kOutputVariable) + ": " + quotedText(value)
                                   + " names no file");
    } else {
        return Status::refused(std::string(kOutputVariable) + ": " + quotedText(value)
                               + " is not audio, none, wav:FILE or log:FILE");
    }
    return Status();
}

Status parseRate(const std::string& value, std::uint32_t& rate_hz)
{
    if (value.empty()) {
        rate_hz = kDefaultRateHz;
        return Status();
    }
    // Digits only: from_chars takes no sign, blank or base prefix into an unsigned number,
    // and a value past 32 bits is out of range.
    std::uint32_t number = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    // 44100Hz yields 44100 but stops at the H, short of end, and is refused; 999 is read whole and
    // fails the range. A refusal leaves rate_hz untouched.
    if (error != std::errc{} || stop != end || number < kMinRateHz || number > kMaxRateHz)
        return Status::refused(std::string(kRateVariable) + ": " + quotedText(value)
                               + " is not a whole number from " + std::to_string(kMinRateHz)
                               + " to " + std::to_string(kMaxRateHz));
    rate_hz = number;
    return Status();
}

Status parseFilter(const std::string& value, OutputFilter& filter)
{
    struct Word {
        const char* word;
        OutputFilter filter;
    };
    static constexpr Word kWords[] = {
        {"off", OutputFilter::off},
        {"sb1", OutputFilter::sb1},
        {"sb2", OutputFilter::sb2},
        {"sbpro", OutputFilter::sbpro},
    };
    if (value.empty()) {
        filter = OutputFilter::off;
        return Status();
    }
    // The match is exact, case included: SB1 is refused. The refusal below lists the words by
    // hand, so a new table entry must be added there too.
    for (const Word& word : kWords) {
        if (value == word.word) {
            filter = word.filter;
            return Status();
        }
    }
    return Status::refused(std::string(kFilterVariable) + ": " + quotedText(value)
                           + " is not off, sb1, sb2 or sbpro");
}

} // namespace

Status readSoundSettings(SoundSettings& settings)
{
    // Starting from the defaults keeps a path or filter of an earlier read from surviving into
    // this one.
    settings = SoundSettings{};
    if (const Status output = parseOutput(readVariable(kOutputVariable), settings); !output.ok())
        return output;
    // Checked whatever the output is, so an unusable rate is refused even with KLAXMOOR_DSP=none.
    if (const Status rate = parseRate(readVariable(kRateVariable), settings.rateHz); !rate.ok())
        return rate;
    return parseFilter(readVariable(kFilterVariable), settings.filter);
}

Status outputFileRefused(const std::string& action, const std::string& path, const Status& why)
{
    return Status::refused(std::string(kOutputVariable) + ": " + action + " " + quotedText(path)
                           + ": " + why.reason());
}

Status outputStageRefused(const Status& why)
{
    return Status::refused(std::string(kFilterVariable)
                           + ": the card's output stage needs libsoxr: " + why.reason());
}
