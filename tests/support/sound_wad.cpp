/*
 * Builds small WADs around one sound entry, whose lump tests choose or whose directory fields are
 * falsified to overrun the file.
 */
#include "support/sound_wad.h"

#include <cstdint>

#include "support/numbered_bytes.h"

std::string lumpBytes(std::size_t size)
{
    // 4096 % 251 is 80 and the block number adds 1, so each block's pattern starts 81 further on
    // (mod 251).
    constexpr std::size_t kPrime = 251;
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i)
        bytes += static_cast<char>((i + i / kBlockBytes) % kPrime);
    return bytes;
}

std::size_t soundEntry()
{
    return soundEntryIndex(kWadAnchorEntry, kWadSound);
}

WadBuilder soundWad(const std::string& name, const std::string& lump)
{
    WadBuilder wad(soundEntry() + 1);
    wad.anchor(kWadAnchorEntry).entry(soundEntry(), name, lump);
    return wad;
}

std::string pistolWad(const std::string& lump)
{
    return soundWad("DSPISTOL", lump).bytes();
}

WadBuilder soundWadPastTheEnd()
{
    WadBuilder wad = soundWad("DSPISTOL", numberedBytes(30));
    const std::size_t start = wad.lumpStart(soundEntry());
    // Taken from the whole file's length, so the claim overruns by 50 bytes whatever follows the
    // lump.
    const std::size_t file_bytes = wad.bytes().size();
    wad.rawFields(soundEntry(), static_cast<std::uint32_t>(start),
                  static_cast<std::uint32_t>(file_bytes - start + 50));
    return wad;
}
