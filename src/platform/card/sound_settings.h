#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

// Where the card's output goes, as KLAXMOOR_DSP says: live sound, a WAV file, a log of the
// port accesses, or nowhere.
enum class OutputKind { audio, wav, log, none };

// The card's output stage as KLAXMOOR_DSP_FILTER names it: off is the samples as they are; the
// others the held DAC and analogue low-pass of the first cards, of their 2.0 revision and of
// the Pro.
enum class OutputFilter { off, sb1, sb2, sbpro };

struct SoundSettings {
    OutputKind kind = OutputKind::audio;
    std::string path;         // the file of wav: or log:
    std::uint32_t rateHz = 0; // KLAXMOOR_DSP_RATE, or the rate that keeps a lump's pitch
    OutputFilter filter = OutputFilter::off; // KLAXMOOR_DSP_FILTER
};

// Reads KLAXMOOR_DSP, KLAXMOOR_DSP_RATE and KLAXMOOR_DSP_FILTER (an empty one counts as unset); a
// value that cannot be used is refused with the line that names the variable and says why.
Status readSoundSettings(SoundSettings& settings);

// The refusal of the output file as one line that names the setting, from why it failed:
// KLAXMOOR_DSP: cannot create "out.wav": Permission denied.
Status outputFileRefused(const std::string& action, const std::string& path, const Status& why);

// The refusal of the output stage KLAXMOOR_DSP_FILTER asks for, as one line that names the
// setting, from why it could not be made (libsoxr missing).
Status outputStageRefused(const Status& why);
