// The sound entry locator, in the program's own steps: open the data file, check its mark,
// go to the directory, read its first block, find the anchor in it, read the sound number,
// go to the sound's entry and read it. Each check ends the program before the next step.

#include "wad/sound_entry.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/quoted_text.h"
#include "services/console.h"
#include "services/error_trap.h"
#include "services/files.h"
#include "services/number_reading.h"
#include "services/numbers.h"
#include "services/program_end.h"
#include "services/program_values.h"
#include "services/text.h"
#include "wad/long_field.h"
#include "wad/wad_header.h"

namespace {

// Sounds are not found by name: they are counted from the first "MAP32" in the directory.
constexpr const char* kAnchor = "MAP32";
// Sound n's entry lies 216 + 32n bytes on from the M of the anchor; each 16-byte entry of
// a sound is followed by one that is not a sound, hence 32 per sound. The directory block
// starts at position D, so the M found at place e of it stands at position D + e - 1, and
// the entry at D + e + 215 + 32n.
constexpr int kEntryLead = 215;
constexpr int kEntryStride = 32;
// Past sound 67 the directory holds 35 entries more before the next sound.
constexpr float kLastSoundBeforeGap = 67;
constexpr int kGapBytes = 560;
constexpr float kLowestSound = 1;
constexpr float kHighestSound = 107;
constexpr int kNumberChars = 3;
constexpr int kDirectoryEntryBytes = static_cast<int>(kWadEntryBytes);
// An entry is the lump's offset and size, four bytes each, then its name of eight.
constexpr int kFieldBytes = static_cast<int>(kWadFieldBytes);
constexpr int kOffsetAndSizeBytes = static_cast<int>(kWadEntryNameAt);
constexpr int kNameBytes = static_cast<int>(kWadNameBytes);

// The header: I or P, then "WAD", the lump count, and the directory's offset at 9.
constexpr const char* kMark = "WAD";
constexpr int kMarkBytes = 3;
constexpr std::int32_t kDirectoryOffsetPosition = static_cast<std::int32_t>(kWadDirectoryOffsetAt)
                                                  + 1;

[[noreturn]] void reject(const char* message)
{
    printLine(message);
    closeAll();
    endProgram();
}

// A sound number as the user typed it: 5, or 1.5.
std::string shownNumber(float number)
{
    char shown[32];
    std::snprintf(shown, sizeof shown, "%g", static_cast<double>(number));
    return shown;
}

// The data file opened as the input file; a missing or empty one ends the program.
void openDataFile()
{
    if (!openForReading(DataFileName, InputFile) || fileLength(InputFile) == 0) {
        printLine("DOOM2.WAD must be in this directory.");
        printLine("");
        endProgram();
    }
}

// The mark after the first byte (I or P, which is not looked at) must be "WAD".
void checkMark()
{
    readBytes(InputFile, 1);
    if (readBytes(InputFile, kMarkBytes) != kMark)
        reject("DOOM2.WAD is not a valid WAD!");
}

// The directory's offset D from the header, the file's position set to it. As a position
// this is one byte before the first entry, so the block read next begins with the last byte
// of the header.
float seekToDirectory()
{
    seekTo(InputFile, kDirectoryOffsetPosition);
    const float directory_offset = decodeLongField(readBytes(InputFile, kFieldBytes));
    // The offset is whole, as the field is: the checks below are those of toInt32 and seekTo.
    if (directory_offset < 1)
        throw ErrorTrap("cannot read " + quotedText(openFileName(InputFile))
                        + ": its header gives the directory's offset as 0, inside the header");
    if (Working{directory_offset} > LastReachableOffset + 1)
        refuseUnreachable(InputFile, "the directory", directory_offset);
    seekTo(InputFile, toInt32(directory_offset));
    return directory_offset;
}

// The directory block: 16 bytes for each of the lump_count entries, but no more than one
// read may take.
std::string readDirectoryBlock(float lump_count)
{
    float block_length = toReal(Working{kDirectoryEntryBytes} * lump_count);
    if (block_length > MaxReadBytes)
        block_length = MaxReadBytes;
    return readBytes(InputFile, toInt16(block_length));
}

// The place of the anchor's M in the block, counted from 1; none ends the program.
int findAnchor(const std::string& block)
{
    const int anchor = findText(block, kAnchor);
    if (anchor == 0)
        reject("I don't think this is the DOOM2.WAD...");
    return anchor;
}

// The sound number in the three characters after the switch; one out of range ends the
// program.
float readSoundNumber()
{
    const std::string number_text = textPiece(CommandTail, SwitchPosition + 2, kNumberChars);
    const float sound_number = readNumber(number_text);
    if (sound_number < kLowestSound || sound_number > kHighestSound) {
        closeAll();
        printLine("The sound number is out of range.");
        endProgram();
    }
    return sound_number;
}

// The file's position set to the sound's entry: 32 bytes a sound on from entry_base, and
// past the gap for a sound beyond 67.
void seekToEntry(float sound_number, float entry_base)
{
    if (sound_number > kLastSoundBeforeGap)
        entry_base = toReal(Working{entry_base} + kGapBytes);
    // Summed exactly and rounded once, by the conversion.
    const Working entry_position = Working{kEntryStride} * sound_number + entry_base;
    if (std::rint(entry_position) > LastReachableOffset + 1)
        refuseUnreachable(InputFile, "the entry of sound " + shownNumber(sound_number),
                          std::rint(entry_position) - 1);
    seekTo(InputFile, toInt32(entry_position));
}

// The entry at the file's position: the lump's offset and size, and its name when wanted.
SoundEntry readEntry(bool want_name)
{
    const std::string entry = readBytes(InputFile, kOffsetAndSizeBytes);
    SoundEntry found;
    if (want_name)
        found.lumpName = readBytes(InputFile, kNameBytes);
    // A short entry at the end of the file: the size comes from its last four bytes.
    found.lumpPosition = decodeLongField(leftText(entry, kFieldBytes));
    found.lumpSize = decodeLongField(rightText(entry, kFieldBytes));
    return found;
}

} // namespace

SoundEntry locateSoundEntry(bool want_name)
{
    openDataFile();
    checkMark();
    const float lump_count = decodeLongField(readBytes(InputFile, kFieldBytes));
    const float directory_offset = seekToDirectory();
    const std::string block = readDirectoryBlock(lump_count);
    const float entry_base = toReal(Working{directory_offset} + findAnchor(block) + kEntryLead);
    const float sound_number = readSoundNumber();
    seekToEntry(sound_number, entry_base);
    return readEntry(want_name);
}
