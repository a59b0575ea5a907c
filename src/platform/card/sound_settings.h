#pragma once

#include <cstdint>
#include <string>

// Where the card's output goes, as KLAXMOOR_DSP says: live sound, a WAV file, a log of the
// port accesses, or nowhere.
enum class OutputKind { audio, wav, log, none };

struct SoundSettings {
    OutputKind kind = OutputKind::audio;
    std::string path;          // the file of wav: or log:
    std::uint32_t rateHz = 0;  // KLAXMOOR_DSP_RATE, or the rate that keeps a lump's pitch
};

// Reads KLAXMOOR_DSP and KLAXMOOR_DSP_RATE (an empty one counts as unset). Returns "" or, for
// a value that cannot be used, the line that names the variable and says why.
std::string readSoundSettings(SoundSettings& settings);

// A line about the output file: KLAXMOOR_DSP: cannot create "out.wav": Permission denied.
std::string outputFileMessage(const std::string& action, const std::string& path, const std::string& reason);
