#pragma once

#include <string>

// A sound's directory entry as the locator read it.
struct SoundEntry {
    // The offset of the lump's first byte as the directory holds it: counted from 0, where
    // the program's file positions count from 1.
    float lumpPosition = 0;
    float lumpSize = 0;   // in bytes
    std::string lumpName; // the name field as read, NUL bytes included; only on request
};

// Opens DOOM2.WAD as the input file, checks it, reads the sound number after the switch at
// SwitchPosition of CommandTail and returns its directory entry, the file still open.
// Every failure it foresees prints its message and ends the program.
SoundEntry locateSoundEntry(bool want_name);
