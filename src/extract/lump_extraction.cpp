#include "extract/lump_extraction.h"

#include <string>

#include "services/console.h"
#include "services/files.h"
#include "services/numbers.h"
#include "services/program_end.h"
#include "wad/sound_entry.h"

namespace {

// The copy holds one block of the lump at a time.
constexpr int kBlockBytes = 4096;

} // namespace

void extractLump()
{
    SoundEntry entry = locateSoundEntry(true);
    // A lump beyond the reach of a position is named with the file's length.
    if (Working{entry.lumpPosition} > LastReachableOffset)
        refuseUnreachable(InputFile, "the lump", entry.lumpPosition);
    seekTo(InputFile, toInt32(Working{entry.lumpPosition} + 1));

    // The name field is filled up with NUL bytes to its 8 bytes.
    std::string lump_name = entry.lumpName.substr(0, entry.lumpName.find('\0'));
    std::string raw_file_name = lump_name + ".RAW";
    // The name comes from the data file: it may only name a file in this folder, and no
    // hidden one (".RAW" of an empty name, "..RAW" of ".").
    if (raw_file_name.find('/') != std::string::npos)
        refuseFile("cannot create", raw_file_name, "the name leads out of this folder");
    if (lump_name.empty() || lump_name.front() == '.')
        refuseFile("cannot create", raw_file_name, "it would be a hidden file");
    // The data file, still open for the copy, must never be the one emptied.
    openForWriting(raw_file_name, OutputFile, InputFile);

    printText("Extracting RAW sound to ");
    printText(lump_name);
    printLine(".RAW...");

    float block_count = roundDown(entry.lumpSize / kBlockBytes);
    float remainder = entry.lumpSize;
    if (block_count != 0) {
        remainder = toReal(Working{entry.lumpSize} - Working{block_count} * kBlockBytes);
        for (std::int32_t block = toInt32(block_count); block > 0; --block)
            writeBytes(OutputFile, readBytes(InputFile, kBlockBytes));
    }
    writeBytes(OutputFile, readBytes(InputFile, toInt16(remainder)));

    printLine("  Done writing.");
    closeAll();
    endProgram();
}
