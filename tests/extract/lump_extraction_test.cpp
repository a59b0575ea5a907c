// Extraction (-E), run in-process on a file system in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "support/memory_file_system.h"
#include "support/memory_run.h"
#include "support/messages.h"
#include "support/sound_wad.h"
#include "support/wad_builder.h"

namespace {

constexpr char kExtracting[] = "Extracting RAW sound to SND.RAW...\n";
constexpr char kDone[] = "  Done writing.\n";

struct Extraction {
    MemoryRun run;
    std::vector<std::string> names; // what the file system holds afterwards
};

// Places the WAD among files, runs -E1 and checks that DOOM2.WAD is exactly as it was
// placed, that standard error holds err (the line that says why a call was refused, or
// nothing) and that no file is left open.
Extraction extract(MemoryFileSystem& files, const std::string& wad, const std::string& err = "")
{
    files.place("DOOM2.WAD", wad);
    Extraction done;
    done.run = runInMemory(files, {"-E" + std::to_string(kWadSound)});
    done.names = files.names();
    EXPECT_EQ(done.run.err, err);
    EXPECT_TRUE(isUntouched(files, "DOOM2.WAD", wad));
    EXPECT_EQ(files.openHandles(), 0);
    return done;
}

using Names = std::vector<std::string>;

// What the file holds, or "(none)" when there is no such file.
std::string held(const MemoryFileSystem& files, const std::string& name)
{
    const std::string* bytes = files.bytesOf(name);
    return bytes == nullptr ? "(none)" : *bytes;
}

// Whether the run asked for a file to be created.
bool createdAny(const MemoryFileSystem& files)
{
    return std::any_of(files.operations().begin(), files.operations().end(),
                       [](const std::string& operation) {
                           return operation.rfind("create ", 0) == 0;
                       });
}

TEST(ExtractLump, CopiesWholeBlocksThenTheRest)
{
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, kBlockBytes - 1, kBlockBytes,
                             kBlockBytes + 1, 2 * kBlockBytes, 2 * kBlockBytes + 1}) {
        SCOPED_TRACE(size);
        MemoryFileSystem files;
        std::string lump = lumpBytes(size);
        Extraction done = extract(files, soundWad("SND", lump).bytes());
        EXPECT_EQ(done.run.out, std::string(kExtracting) + kDone);
        EXPECT_EQ(held(files, "SND.RAW"), lump);
    }
}

TEST(ExtractLump, ALumpRunningPastTheEndCopiesWhatThereIs)
{
    constexpr std::uint32_t kPastEnd = 1000;
    constexpr std::uint32_t kLargestSize = 0xFFFFFFFF;
    WadBuilder fitting = soundWad("SND", lumpBytes(kBlockBytes));
    std::size_t start = fitting.lumpStart(soundEntry());
    auto left = static_cast<std::uint32_t>(fitting.bytes().size() - start);
    for (std::uint32_t size : {left + kPastEnd, kLargestSize}) {
        SCOPED_TRACE(size);
        // The lump runs on through the directory and past the end of the file.
        WadBuilder wad = fitting;
        wad.rawFields(soundEntry(), static_cast<std::uint32_t>(start), size);
        std::string bytes = wad.bytes();
        MemoryFileSystem files;
        Extraction done = extract(files, bytes);
        EXPECT_EQ(done.run.out, std::string(kExtracting) + kDone);
        EXPECT_EQ(held(files, "SND.RAW"), bytes.substr(start));
    }
}

TEST(ExtractLump, TheFileIsNamedAfterTheLumpUpToItsFirstNul)
{
    struct NameCase {
        std::string field;
        std::string file;
    };
    const NameCase cases[] = {
        {"DSPISTOL", "DSPISTOL.RAW"},
        {"dsPist", "dsPist.RAW"},
        {std::string("AB\0CDEFG", 8), "AB.RAW"},
        {"A B.\x7F", "A B.\x7F.RAW"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.field));
        MemoryFileSystem files;
        std::string lump = lumpBytes(kBlockBytes + 1);
        Extraction done = extract(files, soundWad(c.field, lump).bytes());
        EXPECT_EQ(done.run.out, "Extracting RAW sound to " + c.file + "...\n" + kDone);
        EXPECT_EQ(held(files, c.file), lump);
        Names expected{c.file, "DOOM2.WAD"};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(done.names, expected);
    }
}

TEST(ExtractLump, AnExistingLongerFileEndsHoldingOnlyTheLump)
{
    MemoryFileSystem files;
    std::string lump = lumpBytes(kBlockBytes + 1);
    files.place("SND.RAW", std::string(3 * kBlockBytes, 'z'));
    Extraction done = extract(files, soundWad("SND", lump).bytes());
    EXPECT_EQ(done.run.out, std::string(kExtracting) + kDone);
    EXPECT_EQ(held(files, "SND.RAW"), lump);
}

// An existing raw file is judged by the claim before a byte of it changes: one that begins
// as a WAD does is game data, refused and kept whole; any other is emptied and written.
TEST(ExtractLump, AnExistingFileThatBeginsAsAWadIsRefusedAndKept)
{
    struct HeldCase {
        std::string bytes; // what SND.RAW holds before the run
        bool refused;
    };
    const HeldCase cases[] = {
        {"IWAD\x01\x00\x00\x00", true},
        {"PWAD", true},
        // A copy cut short in its identification, or another mark, is no WAD.
        {"IWA", false},
        {"iwad and more", false},
        {"WAD2", false},
    };
    const std::string lump = lumpBytes(10);
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        MemoryFileSystem files;
        files.place("SND.RAW", c.bytes);
        Extraction done =
            extract(files, soundWad("SND", lump).bytes(),
                    c.refused ? "klaxmoor: cannot create \"SND.RAW\": it is a WAD file\n" : "");
        EXPECT_EQ(held(files, "SND.RAW"), c.refused ? c.bytes : lump);
    }
}

TEST(ExtractLump, AHiddenNameOrOneThatLeavesTheFolderIsTrapped)
{
    struct NameCase {
        std::string field;
        std::string err; // the line that says which file and why
    };
    const std::string hidden = "it would be a hidden file\n";
    const std::string leaves = "the name leads out of this folder\n";
    const NameCase cases[] = {
        {"A/B", "klaxmoor: cannot create \"A/B.RAW\": " + leaves},
        {"/TMP/X", "klaxmoor: cannot create \"/TMP/X.RAW\": " + leaves},
        // An empty name would make ".RAW"; a leading dot "..RAW" or ".RAW.RAW".
        {std::string(kEntryNameBytes, '\0'), "klaxmoor: cannot create \".RAW\": " + hidden},
        {".", "klaxmoor: cannot create \"..RAW\": " + hidden},
        {"..", "klaxmoor: cannot create \"...RAW\": " + hidden},
        {".RAW", "klaxmoor: cannot create \".RAW.RAW\": " + hidden},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.field));
        MemoryFileSystem files;
        // The file system in memory takes any name, "A/B.RAW" too: only the program refuses it.
        Extraction done = extract(files, soundWad(c.field, lumpBytes(1)).bytes(), c.err);
        EXPECT_EQ(done.run.out, kTrapMessage);
        EXPECT_EQ(done.names, Names{"DOOM2.WAD"});
        EXPECT_FALSE(createdAny(files));
    }
}

TEST(ExtractLump, ALumpPositionPast2To31IsTrappedBeforeAFileIsMade)
{
    struct PositionCase {
        std::uint32_t position;
        bool trapped;
        std::string shown = ""; // the offset the trap names, as a real holds it
    };
    // 2^31 - 65 is nearer 2^31 - 128 than 2^31; 2^31 - 64 is a tie that goes to 2^31.
    const PositionCase cases[] = {
        {0x7FFFFFBF, false},
        {0x7FFFFFC0, true, "2147483648"},
        {0x7FFFFFFF, true, "2147483648"},
        {0x80000000, true, "2147483648"},
        {0xFFFFFFFF, true, "4294967296"},
    };
    for (const PositionCase& c : cases) {
        SCOPED_TRACE(c.position);
        WadBuilder wad = soundWad("SND", lumpBytes(1));
        wad.rawFields(soundEntry(), c.position, 1);
        MemoryFileSystem files;
        const std::string why = "klaxmoor: cannot read \"DOOM2.WAD\": the lump at offset " + c.shown
                                + " lies beyond offset 2147483646, the last a position reaches; "
                                  "the file holds 387 bytes\n";
        Extraction done = extract(files, wad.bytes(), c.trapped ? why : "");
        if (c.trapped) {
            EXPECT_EQ(done.run.out, kTrapMessage);
            EXPECT_EQ(done.names, Names{"DOOM2.WAD"});
            EXPECT_FALSE(createdAny(files));
        } else {
            // Far beyond the end: nothing to copy.
            EXPECT_EQ(done.run.out, std::string(kExtracting) + kDone);
            EXPECT_EQ(held(files, "SND.RAW"), "");
        }
    }
}

// Every write the file system refuses is trapped with its reason; what was written before it
// stays, as a full disk keeps it.
TEST(ExtractLump, AWriteRefusedPartWayIsTrappedAndKeepsWhatWasWritten)
{
    const std::string lump = lumpBytes(2 * kBlockBytes + 1);
    for (long long limit :
         {0LL, static_cast<long long>(kBlockBytes) - 1, static_cast<long long>(kBlockBytes),
          static_cast<long long>(2 * kBlockBytes)}) {
        SCOPED_TRACE(limit);
        MemoryFileSystem files;
        const std::string wad = soundWad("SND", lump).bytes();
        files.place("DOOM2.WAD", wad);
        files.limitFileSize(limit);
        MemoryRun run = runInMemory(files, {"-E" + std::to_string(kWadSound)});
        EXPECT_EQ(run.err, "klaxmoor: cannot write \"SND.RAW\": File too large\n");
        EXPECT_EQ(run.out, std::string(kExtracting) + kTrapMessage);
        EXPECT_EQ(held(files, "SND.RAW"), lump.substr(0, static_cast<std::size_t>(limit)));
        EXPECT_TRUE(isUntouched(files, "DOOM2.WAD", wad));
        EXPECT_EQ(files.openHandles(), 0);
    }
}

} // namespace
