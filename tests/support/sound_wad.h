#pragma once

#include <cstddef>
#include <string>

#include "support/wad_builder.h"

// The small WADs the playing and extracting tests read: the anchor is entry 0, and the entry
// of sound kWadSound, the directory's last, holds the lump under test.
inline constexpr std::size_t kWadAnchorEntry = 0;
inline constexpr int kWadSound = 1;

// A disk block; lumpBytes changes its pattern at each, so a block written twice or left
// out shows.
inline constexpr std::size_t kBlockBytes = 4096;

// A lump whose bytes differ from block to block and from place to place.
std::string lumpBytes(std::size_t size);

// The index of sound kWadSound's entry.
std::size_t soundEntry();

// The sound's entry, named name, points at lump; it is the directory's last.
WadBuilder soundWad(const std::string& name, const std::string& lump);

// The bytes of a WAD whose sound is DSPISTOL, holding lump.
std::string pistolWad(const std::string& lump);

// DSPISTOL holds 30 numbered bytes, but its entry claims 50 bytes more than the file holds
// after the lump's start: a read of it runs off the file's end.
WadBuilder soundWadPastTheEnd();
