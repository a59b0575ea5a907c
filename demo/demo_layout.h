#pragma once

// The demo file: the sound lumps of an IWAD in the places where klaxmoor counts them in
// DOOM2.WAD, planned in full (every entry's size, the total) from the directory and each
// sound's 8-byte header before a lump is copied or resampled.

#include <cstdint>
#include <string>
#include <vector>

#include "iwad.h"
#include "sound_lump.h"

// The sounds of DOOM II, numbered 1 to 107 as klaxmoor counts them.
inline constexpr std::size_t kDemoSoundCount = 107;

// klaxmoor holds positions and sizes as single-precision reals, exact only up to 2^24.
inline constexpr std::uint64_t kLargestDemoWadBytes = std::uint64_t{1} << 24;

// One entry of the demo file and where its bytes come from.
struct DemoEntry {
    std::string name;
    LumpPlace source;        // in the IWAD; size 0 for an empty filler
    bool resampled = false;  // a sound resampled to 11025 Hz, else the lump byte for byte
    SoundHeader sound;       // for a digital sound, what its header says; else rate 0
    std::uint64_t bytes = 0; // the entry's size in the demo file
};

struct DemoPlan {
    std::vector<DemoEntry> entries;
    std::uint64_t total_bytes = 0; // header, lumps and directory
    int speaker_lumps = 0;         // sounds with their PC-speaker lump beside them
    int resampled = 0;             // sounds resampled to 11025 Hz
};

// Lays out the demo file from iwad; with keep_rate every lump is copied byte for byte,
// else each sound at another rate than 11025 Hz is resampled. A DemoFailure when a sound
// lump is missing, a lump runs past the end of the file, or the file would be too large
// for klaxmoor to place its sounds exactly.
DemoPlan planDemoWad(const IwadBytes& iwad, bool keep_rate);

// The bytes of the planned file, exactly plan.total_bytes of them.
std::string buildDemoWad(const IwadBytes& iwad, const DemoPlan& plan);
