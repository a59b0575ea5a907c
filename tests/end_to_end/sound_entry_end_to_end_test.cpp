// The locator where it needs the disk or a whole process: the data file found by its
// spelling on the disk and in a folder that cannot be listed, sparse files past 2^27, and the
// exit status of a run that refuses its data file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/as_nobody.h"
#include "support/messages.h"
#include "support/placed_file.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/wad_builder.h"

namespace {

constexpr int kHighestSound = 107;
constexpr std::size_t kAnchorEntry = 3;

// Both switches find their sound the same way.
const std::vector<std::string> kSwitches = {"-E", "-P"};

// A directory that holds every sound, the anchor as entry kAnchorEntry.
WadBuilder fullWad()
{
    WadBuilder wad(soundEntryIndex(kAnchorEntry, kHighestSound) + 1);
    wad.anchor(kAnchorEntry);
    return wad;
}

RunResult runIn(const TempFolder& folder, const std::vector<std::string>& arguments)
{
    return runKlaxmoor(arguments, RunOptions{folder.path(), "", false, {}, -1});
}

std::string extracted(const std::string& name)
{
    return "Extracting RAW sound to " + name + ".RAW...\n  Done writing.\n";
}

// Each kind of refusal ends the process with status 0, the data file as it was.
TEST(LocateSoundEntry, EveryKindOfFailureEndsWithStatusZero)
{
    struct Case {
        const char* label;
        std::optional<std::string> wad;
        std::string number;
        std::string out;
    };
    const Case cases[] = {
        {"no file", std::nullopt, "1", kNoDataFileMessage},
        {"foreign file", "PK\x03\x04", "1", kNotWadMessage},
        {"no lump count", "IWAD", "1", kHaltMessage},
        {"directory offset 0", fullWad().directoryOffset(0).bytes(), "1", kTrapMessage},
        {"no MAP32", WadBuilder(soundEntryIndex(kAnchorEntry, kHighestSound) + 1).bytes(), "1",
         kNotDoom2Message},
        {"above 107", fullWad().bytes(), "108", kOutOfRangeMessage},
    };
    for (const Case& c : cases) {
        for (const std::string& sw : kSwitches) {
            SCOPED_TRACE(std::string(c.label) + " " + sw + c.number);
            TempFolder folder;
            std::optional<PlacedFile> placed;
            if (c.wad)
                placed = placeFile(folder, "DOOM2.WAD", *c.wad);
            RunResult run = runIn(folder, {sw + c.number});
            EXPECT_EQ(run.out, c.out);
            EXPECT_EQ(run.status, 0);
            if (placed) {
                EXPECT_TRUE(isUnchanged(*placed));
                EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"DOOM2.WAD"});
            } else {
                EXPECT_TRUE(folderNames(folder.path()).empty());
            }
        }
    }
}

// A sparse DOOM2.WAD: a header naming one lump, the lump at offset 12, and pieces of a
// directory at their offsets, the rest holes; a directory past 2^27 costs no disk.
struct Piece {
    std::uint32_t offset;
    std::string bytes;
};

void placeSparseWad(const TempFolder& folder, std::uint32_t directory, const std::string& lump,
                    const std::vector<Piece>& pieces, off_t size)
{
    const int fd = open(folder.file("DOOM2.WAD").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                        0644);
    ASSERT_GE(fd, 0);
    const std::string head = "IWAD" + littleEndian32(1) + littleEndian32(directory) + lump;
    ASSERT_EQ(pwrite(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    for (const Piece& piece : pieces)
        ASSERT_EQ(pwrite(fd, piece.bytes.data(), piece.bytes.size(), piece.offset),
                  static_cast<ssize_t>(piece.bytes.size()));
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

TEST(LocateSoundEntry, FindsTheFileWhateverItsLetterCase)
{
    for (const char* name : {"DOOM2.WAD", "doom2.wad", "Doom2.Wad"}) {
        SCOPED_TRACE(name);
        WadBuilder wad = fullWad();
        TempFolder folder;
        PlacedFile placed = placeFile(folder, name, wad.bytes());
        std::size_t entry = soundEntryIndex(kAnchorEntry, 1);
        RunResult run = runIn(folder, {"-E1"});
        EXPECT_EQ(run.out, extracted("L" + std::to_string(entry)));
        EXPECT_TRUE(isUnchanged(placed));
    }
}

// A folder that may be entered but not listed: each spelling is found by lookup, and the
// sound plays. The run is as nobody, for whom the permission bits count even when the
// suite runs as root.
TEST(LocateSoundEntry, FindsTheFileInAFolderItMayNotList)
{
    for (const char* name : {"DOOM2.WAD", "doom2.wad", "dOOM2.wAD"}) {
        SCOPED_TRACE(name);
        TempFolder folder(TempFolder::shared);
        TempFolder logs(TempFolder::shared);
        PlacedFile placed = placeFile(folder, name, fullWad().bytes());
        ASSERT_EQ(chmod(placed.path.c_str(), 0644), 0);
        ASSERT_EQ(chmod(logs.path().c_str(), 0777), 0);
        ASSERT_EQ(chmod(folder.path().c_str(), 0311), 0);
        if (!nobodyCanRunIn(folder.path()))
            return;
        RunResult run = runKlaxmoor({"-P1"},
                                    {.folder = folder.path(),
                                     .env = {{"KLAXMOOR_DSP", "log:" + logs.file("p.log")}},
                                     .unprivileged = true});
        ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        // The card was reset and its speaker turned on: playback began.
        EXPECT_NE(logs.read("p.log").find("out 0x22c 0xd1\n"), std::string::npos);
        EXPECT_TRUE(isUnchanged(placed));
    }
}

TEST(LocateSoundEntry, PastTwoTo27TheEntryPositionIsSummedExactlyAndRoundedOnce)
{
    // The anchor is entry 0's name, so the place of the sound entries, D + 225, is rounded
    // to a real: D + 224, with reals 16 apart from 2^27 and 32 apart from 2^28. Sound 1.1
    // adds 32 times the real 1.1, 35.2000008; the exact sum rounds to D + 259, offset D + 258,
    // where a sum rounded to a real first would give D + 256.
    constexpr std::uint32_t kLumpOffset = 12;
    const std::string lump = "the lump";
    struct Case {
        std::uint32_t directory;
    };
    const Case cases[] = {{std::uint32_t{1} << 27}, {std::uint32_t{1} << 28}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        TempFolder folder;
        const std::uint32_t entry = c.directory + 258;
        placeSparseWad(folder, c.directory, lump,
                       {{c.directory, directoryEntry(0, 0, kAnchorName)},
                        {entry, directoryEntry(kLumpOffset, static_cast<std::uint32_t>(lump.size()),
                                               "EXACT")}},
                       entry + kEntryBytes);
        RunResult run = runIn(folder, {"-E1.1"});
        EXPECT_EQ(run.out, extracted("EXACT"));
        EXPECT_EQ(run.err, "");
        // Checked, not read blindly, so that the next case runs too.
        EXPECT_EQ(folder.exists("EXACT.RAW") ? folder.read("EXACT.RAW") : "(none)", lump);
    }
}

TEST(LocateSoundEntry, AnEntryBeyondThe32BitRangeIsTrappedWithItsOffset)
{
    // Reals are 128 apart here: D + 225 rounds to D + 256, plus 560 past sound 67 to D + 768,
    // and sound 107's entry lies at D + 768 + 3424, beyond the last position, 2^31 - 1.
    constexpr std::uint32_t kDirectory = 2147479936; // a real: 16777187 times 128
    for (const std::string& sw : kSwitches) {
        SCOPED_TRACE(sw);
        TempFolder folder;
        placeSparseWad(folder, kDirectory, "", {{kDirectory, directoryEntry(0, 0, kAnchorName)}},
                       kDirectory + kEntryBytes);
        RunResult run = runIn(folder, {sw + "107"});
        EXPECT_EQ(run.out, kTrapMessage);
        EXPECT_EQ(
            run.err,
            "klaxmoor: cannot read \"DOOM2.WAD\": the entry of sound 107 at offset 2147484127 lies "
            "beyond offset 2147483646, the last a position reaches; the file holds 2147479952 "
            "bytes\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"DOOM2.WAD"});
    }
}

} // namespace
