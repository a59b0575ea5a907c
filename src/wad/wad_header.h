#pragma once

#include <cstddef>
#include <string_view>

// A WAD's layout: a 12-byte header, the lumps, then a directory of 16-byte entries. Every
// number is 32 bits, least significant byte first.

// The header: the identification, the lump count, the directory's offset.
inline constexpr std::size_t kWadHeaderBytes = 12;
inline constexpr std::size_t kWadIdentificationAt = 0;
inline constexpr std::size_t kWadIdentificationBytes = 4;
inline constexpr std::string_view kIwadIdentification = "IWAD";
inline constexpr std::string_view kPwadIdentification = "PWAD";
// A file that begins as a WAD does in words, where an output is refused for being one.
inline constexpr std::string_view kWadFileKind = "a WAD file";
inline constexpr std::size_t kWadLumpCountAt = 4;
inline constexpr std::size_t kWadDirectoryOffsetAt = 8;
inline constexpr std::size_t kWadFieldBytes = 4;

// A directory entry: where its lump starts, how long it is, its name filled up with NULs.
inline constexpr std::size_t kWadEntryBytes = 16;
inline constexpr std::size_t kWadEntryLumpOffsetAt = 0;
inline constexpr std::size_t kWadEntryLumpSizeAt = 4;
inline constexpr std::size_t kWadEntryNameAt = 8;
inline constexpr std::size_t kWadNameBytes = 8;

// Whether the first bytes of a file are those of a WAD: an interrupted copy of one is game
// data still, whether or not its directory fits in it.
constexpr bool beginsAsWad(std::string_view first_bytes)
{
    const std::string_view mark = first_bytes.substr(0, kWadIdentificationBytes);
    return mark == kIwadIdentification || mark == kPwadIdentification;
}
