#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

// Where the card's output goes, as KLAXMOOR_DSP says: live sound, a WAV file, a log of the
// port accesses, or nowhere.
enum class OutputKind { audio, wav, log, none };

struct SoundSettings {
    OutputKind kind = OutputKind::audio;
    std::string path;          // the file of wav: or log:
    std::uint32_t rateHz = 0;  // KLAXMOOR_DSP_RATE, or the rate that keeps a lump's pitch
};

// Reads KLAXMOOR_DSP and KLAXMOOR_DSP_RATE (an empty one counts as unset); a value that
// cannot be used is refused with the line that names the variable and says why.
Status readSoundSettings(SoundSettings& settings);

// The refusal of the output file as one line that names the setting, from why it failed:
// KLAXMOOR_DSP: cannot create "out.wav": Permission denied.
Status outputFileRefused(const std::string& action, const std::string& path, const Status& why);
