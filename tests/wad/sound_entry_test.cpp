// The locator, run in-process on a file system in memory: extraction (-E) shows which entry
// was read, since the entry's lump lands in a file named after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/memory_file_system.h"
#include "support/memory_run.h"
#include "support/messages.h"
#include "support/numbered_bytes.h"
#include "support/play_counter.h"
#include "support/recording_port.h"
#include "support/wad_builder.h"

namespace {

constexpr int kHighestSound = 107;
constexpr std::size_t kAnchorEntry = 3;

// Which directory entry holds sound n, counted from the anchor's entry and written out
// rather than computed, so that the builders' arithmetic has something to answer to.
struct SoundPlace {
    int sound;
    std::size_t entry;
};
constexpr SoundPlace kSoundPlaces[] = {{1, 16},   {2, 18},   {66, 146},  {67, 148},
                                       {68, 185}, {69, 187}, {106, 261}, {107, 263}};
// The last sound before the 35 entries that sounds 67 and 68 stand apart by.
constexpr int kLastSoundBeforeGap = 67;

// Both switches find their sound the same way.
const std::vector<std::string> kSwitches = {"-E", "-P"};

// A directory that holds every sound, the anchor as entry kAnchorEntry.
WadBuilder fullWad()
{
    WadBuilder wad(soundEntryIndex(kAnchorEntry, kHighestSound) + 1);
    wad.anchor(kAnchorEntry);
    return wad;
}

std::string extracted(const std::string& name)
{
    return "Extracting RAW sound to " + name + ".RAW...\n  Done writing.\n";
}

// Runs -E<number> on the WAD and checks that it copied lump into name.RAW and left
// DOOM2.WAD alone.
void expectExtracted(const std::string& wad, const std::vector<std::string>& arguments,
                     const std::string& name, const std::string& lump)
{
    MemoryFileSystem files;
    files.place("DOOM2.WAD", wad);
    MemoryRun run = runInMemory(files, arguments);
    EXPECT_EQ(run.out, extracted(name));
    EXPECT_EQ(run.err, "");
    ASSERT_NE(files.bytesOf(name + ".RAW"), nullptr);
    EXPECT_EQ(*files.bytesOf(name + ".RAW"), lump);
    EXPECT_TRUE(isUntouched(files, "DOOM2.WAD", wad));
}

// The same for the lump of entry, which the builder names "L<entry>".
void expectEntryRead(const WadBuilder& wad, const std::vector<std::string>& arguments,
                     std::size_t entry)
{
    expectExtracted(wad.bytes(), arguments, "L" + std::to_string(entry), wad.lump(entry));
}

struct FailureCase {
    const char* label;
    std::optional<std::string> wad; // nullopt: no DOOM2.WAD at all
    std::string number;             // what follows the switch
    std::string out;
    std::string err = ""; // the reason a trap gives on standard error
};

TEST(LocateSoundEntry, EveryFailurePrintsItsMessageAndMakesNoFile)
{
    // The header: identification to offset 4, lump count to 8, directory offset to 12.
    constexpr std::size_t kIdentificationEnd = 4;
    constexpr std::size_t kLumpCountEnd = 8;
    constexpr std::size_t kShortEntryBytes = 3;
    const std::string good = fullWad().bytes();
    const std::string after_identification = good.substr(kIdentificationEnd);
    WadBuilder no_anchor(soundEntryIndex(kAnchorEntry, kHighestSound) + 1);
    std::size_t first_entry = fullWad().entryStart(soundEntryIndex(kAnchorEntry, 1));
    std::size_t last_entry = fullWad().entryStart(soundEntryIndex(kAnchorEntry, kHighestSound));
    // A single-precision offset: 2^31 - 64 is a tie that goes to 2^31.
    const std::string directory_at_2_to_31 =
        "klaxmoor: cannot read \"DOOM2.WAD\": the directory at offset 2147483648 "
        "lies beyond offset 2147483646, the last a position reaches; the file "
        "holds 6310 bytes\n";

    const FailureCase cases[] = {
        {"no file", std::nullopt, "1", kNoDataFileMessage},
        {"no file, bad number", std::nullopt, "%", kNoDataFileMessage},
        {"empty file", "", "1", kNoDataFileMessage},
        {"one byte", "I", "1", kNotWadMessage},
        {"three bytes", "IWA", "1", kNotWadMessage},
        {"lower-case wad", "Iwad" + after_identification, "1", kNotWadMessage},
        {"WAD at the first byte", "WADI" + after_identification, "1", kNotWadMessage},
        {"foreign file, bad number", "PK\x03\x04", "%", kNotWadMessage},
        {"foreign file, sound 0", "PK\x03\x04", "0", kNotWadMessage},
        {"no lump count", "IWAD", "1", kHaltMessage},
        {"short lump count", std::string("PWAD\x01\x00", kIdentificationEnd + 2), "1",
         kHaltMessage},
        {"no directory offset", good.substr(0, kLumpCountEnd), "1", kHaltMessage},
        {"short directory offset", good.substr(0, kWadHeaderBytes - 1), "1", kHaltMessage},
        {"directory offset 0", fullWad().directoryOffset(0).bytes(), "1", kTrapMessage,
         "klaxmoor: cannot read \"DOOM2.WAD\": its header gives the directory's offset as 0, "
         "inside the header\n"},
        {"directory offset rounding to 2^31", fullWad().directoryOffset(0x7FFFFFC0).bytes(), "1",
         kTrapMessage, directory_at_2_to_31},
        {"directory offset 2^31", fullWad().directoryOffset(0x80000000).bytes(), "1", kTrapMessage,
         directory_at_2_to_31},
        {"directory offset 2^32-1", fullWad().directoryOffset(0xFFFFFFFF).bytes(), "1",
         kTrapMessage,
         "klaxmoor: cannot read \"DOOM2.WAD\": the directory at offset 4294967296 lies beyond "
         "offset "
         "2147483646, the last a position reaches; the file holds 6310 bytes\n"},
        {"no lumps", fullWad().lumpCount(0).bytes(), "1", kNotDoom2Message},
        {"no MAP32", no_anchor.bytes(), "1", kNotDoom2Message},
        {"lower-case map32", fullWad().entry(kAnchorEntry, "map32").bytes(), "1", kNotDoom2Message},
        {"directory beyond the end", fullWad().directoryOffset(0x7FFFFFBF).bytes(), "1",
         kNotDoom2Message},
        {"header only", good.substr(0, kWadHeaderBytes), "1", kNotDoom2Message},
        {"no number", good, "", kOutOfRangeMessage},
        {"letter", good, "X", kOutOfRangeMessage},
        {"zero", good, "0", kOutOfRangeMessage},
        {"below one", good, ".5", kOutOfRangeMessage},
        {"negative", good, "-5", kOutOfRangeMessage},
        {"above 107", good, "108", kOutOfRangeMessage},
        {"type mark alone", good, "%", kTrapMessage,
         "klaxmoor: type mismatch: the number in \"%\" ends in the mark %, which takes only a "
         "whole number "
         "from -32768 to 32767 written without a decimal point or an exponent\n"},
        {"point before a long mark", good, "1.&", kTrapMessage,
         "klaxmoor: type mismatch: the number in \"1.&\" ends in the mark &, which takes only a "
         "whole number "
         "written without a decimal point or an exponent\n"},
        {"entry beyond the end", good.substr(0, first_entry), "1", kHaltMessage},
        {"three bytes of the entry", good.substr(0, first_entry + kShortEntryBytes), "1",
         kHaltMessage},
        {"last entry beyond the end", good.substr(0, last_entry), "107", kHaltMessage},
    };
    for (const FailureCase& c : cases) {
        for (const std::string& sw : kSwitches) {
            SCOPED_TRACE(std::string(c.label) + " " + sw + c.number);
            MemoryFileSystem files;
            if (c.wad)
                files.place("DOOM2.WAD", *c.wad);
            MemoryRun run = runInMemory(files, {sw + c.number});
            EXPECT_EQ(run.out, c.out);
            EXPECT_EQ(run.err, c.err);
            if (c.wad) {
                EXPECT_TRUE(isUntouched(files, "DOOM2.WAD", *c.wad));
                EXPECT_EQ(files.names(), std::vector<std::string>{"DOOM2.WAD"});
            } else {
                EXPECT_TRUE(files.names().empty());
            }
            EXPECT_EQ(files.openHandles(), 0);
        }
    }
}

TEST(LocateSoundEntry, SoundsAreCountedFromTheAnchor)
{
    for (std::size_t anchor : {std::size_t{0}, kAnchorEntry}) {
        WadBuilder wad(soundEntryIndex(anchor, kHighestSound) + 1);
        wad.anchor(anchor);
        for (const auto& [sound, entry] : kSoundPlaces) {
            SCOPED_TRACE("anchor " + std::to_string(anchor) + ", sound " + std::to_string(sound));
            expectEntryRead(wad, {"-E" + std::to_string(sound)}, anchor + entry);
        }
    }
}

TEST(LocateSoundEntry, OnlyTheFirstAnchorCounts)
{
    WadBuilder wad = fullWad();
    wad.anchor(kAnchorEntry + 1);
    expectEntryRead(wad, {"-E1"}, soundEntryIndex(kAnchorEntry, 1));
}

TEST(LocateSoundEntry, AFractionMovesTheEntryByItsShareOf32Bytes)
{
    // Sound 1.5 lies 16 bytes, one entry, past sound 1.
    expectEntryRead(fullWad(), {"-E1.5"}, soundEntryIndex(kAnchorEntry, 1) + 1);
}

struct SwitchCase {
    std::vector<std::string> arguments;
    int sound;
};

TEST(LocateSoundEntry, ReadsTheNumberFromTheThreeCharactersAfterTheSwitch)
{
    const SwitchCase cases[] = {
        {{"-E12"}, 12},    {{"-E", "12"}, 12}, {{"-E1", "2"}, 12}, {{"-E+7"}, 7},
        {{"-E&H9"}, 9},    {{"-e&h9"}, 9},     {{"-E1E2"}, 100},   {{"-E1e2"}, 100},
        {{"-E1070"}, 107}, {{"-E5%"}, 5},      {{"-E5!"}, 5},      {{"-E5#"}, 5},
        {{"-E&O17"}, 1},   {{"-E&17"}, 15},    {{"-e3"}, 3},       {{"-R", "-E3"}, 3},
        {{"x", "-E4"}, 4}, {{"-E07"}, 7},
    };
    WadBuilder wad = fullWad();
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        expectEntryRead(wad, c.arguments, soundEntryIndex(kAnchorEntry, c.sound));
    }
}

// Where sound n (up to 67) is read when the M of the first "MAP32" lies at offset
// anchor_offset. The block starts at offset D - 1, so the M's place in it is
// anchor_offset - D + 2, the entry's position 32n + anchor_offset + 217, and its offset
// one less.
std::size_t entryOffsetAfterAnchor(std::size_t anchor_offset, int sound)
{
    constexpr std::size_t kLead = 216;
    constexpr std::size_t kStride = 32;
    return anchor_offset + kLead + kStride * static_cast<std::size_t>(sound);
}

TEST(SoundPlaces, TheBuildersPutEachSoundWhereTheTableSays)
{
    for (std::size_t anchor : {std::size_t{0}, kAnchorEntry, std::size_t{1000}}) {
        WadBuilder wad(anchor + kSoundPlaces[std::size(kSoundPlaces) - 1].entry + 1);
        wad.anchor(anchor);
        const std::string bytes = wad.bytes();
        const std::size_t anchor_offset = bytes.find(kAnchorName);
        for (const auto& [sound, entry] : kSoundPlaces) {
            SCOPED_TRACE("anchor " + std::to_string(anchor) + ", sound " + std::to_string(sound));
            EXPECT_EQ(soundEntryIndex(anchor, sound), anchor + entry);
            if (sound > kLastSoundBeforeGap)
                continue;
            // The entry found at the computed offset is the table's, byte for byte.
            const std::size_t held = anchor + entry;
            EXPECT_EQ(bytes.substr(entryOffsetAfterAnchor(anchor_offset, sound), kEntryBytes),
                      wad.entryFor(held, "L" + std::to_string(held)));
        }
    }
}

TEST(LocateSoundEntry, AnAnchorInTheByteBeforeTheDirectoryIsFound)
{
    // The block read begins one byte before the directory: "M" there and "AP32" as the
    // first bytes of the directory make an anchor, and the entry read moves with it.
    constexpr std::size_t kMovedLump = 5;
    WadBuilder wad(soundEntryIndex(0, 1) + 1);
    wad.beforeDirectory("M");
    std::size_t directory = wad.directoryStart();
    std::size_t anchor = directory - 1;
    std::string moved = wad.entryFor(kMovedLump, "MOVED");
    wad.patch(directory, "AP32").patch(entryOffsetAfterAnchor(anchor, 1), moved);
    expectExtracted(wad.bytes(), {"-E1"}, "MOVED", wad.lump(kMovedLump));
}

struct BlockCase {
    std::uint32_t lumpCount;
    std::size_t anchorInBlock; // offset of the M from the block's first byte
    bool found;
};

TEST(LocateSoundEntry, TheAnchorIsLookedForIn16BytesPerLumpUpTo32767)
{
    constexpr std::size_t kNameInEntry = 8;
    constexpr std::size_t kMaxBlock = 32767;
    constexpr std::size_t kAnchorChars = 5;
    // The block starts one byte before the directory.
    const BlockCase cases[] = {
        {1, 1 + kNameInEntry, true},
        {1, 1 + kEntryBytes + kNameInEntry, false},
        {2, 1 + kEntryBytes + kNameInEntry, true},
        {5000, kMaxBlock - kAnchorChars, true},
        {5000, kMaxBlock - kAnchorChars + 1, false},
        // 16 x 2048 is 32768: the last byte of such a directory block is not read.
        {2048, kMaxBlock - kAnchorChars + 1, false},
        {0xFFFFFFFF, kMaxBlock - kAnchorChars, true},
    };
    constexpr std::size_t kTargetLump = 7;
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.lumpCount) + " lumps, anchor at "
                     + std::to_string(c.anchorInBlock));
        // Enough entries that the directory outruns the longest block.
        WadBuilder wad(kMaxBlock / kEntryBytes + 2);
        wad.lumpCount(c.lumpCount);
        std::size_t anchor = wad.directoryStart() - 1 + c.anchorInBlock;
        std::string target = wad.entryFor(kTargetLump, "TARGET");
        wad.patch(anchor, kAnchorName).patch(entryOffsetAfterAnchor(anchor, 1), target);

        if (c.found) {
            expectExtracted(wad.bytes(), {"-E1"}, "TARGET", wad.lump(kTargetLump));
            continue;
        }
        MemoryFileSystem files;
        files.place("DOOM2.WAD", wad.bytes());
        MemoryRun run = runInMemory(files, {"-E1"});
        EXPECT_EQ(run.out, kNotDoom2Message);
        EXPECT_EQ(files.names(), std::vector<std::string>{"DOOM2.WAD"});
    }
}

TEST(LocateSoundEntry, ADirectoryOf2048LumpsIsSearchedIn32767Bytes)
{
    // 16 bytes for each of 2048 lumps is one more than a read takes; the block is cut to
    // 32767 bytes and the sounds in it play. The anchor stands where sound 107 is the last
    // entry, so all the sounds lie inside the block.
    constexpr std::size_t kLumps = 2048;
    constexpr std::size_t kAnchor = kLumps - 1 - 263;
    constexpr std::size_t kSoundBytes = 100;
    WadBuilder wad(kLumps);
    wad.anchor(kAnchor);
    const std::pair<int, std::size_t> sounds[] = {{1, kAnchor + 16}, {107, kLumps - 1}};
    for (const auto& [sound, entry] : sounds)
        wad.entry(entry, "DS" + std::to_string(sound), numberedBytes(kSoundBytes));
    MemoryFileSystem files;
    files.place("DOOM2.WAD", wad.bytes());
    for (const auto& [sound, entry] : sounds) {
        SCOPED_TRACE(sound);
        RecordingPort card;
        MemoryRun run = runInMemory(files, {"-P" + std::to_string(sound)}, &card);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
        const auto offset = static_cast<std::uint32_t>(wad.lumpStart(entry));
        std::vector<std::uint8_t> expected;
        for (std::int64_t k = 0; k < framesFor(kSoundBytes); ++k)
            expected.push_back(numberedByte(static_cast<long>(lumpByteOfFrame(offset, k)) + 1));
        EXPECT_EQ(dacSamples(card), expected);
    }
    EXPECT_TRUE(isUntouched(files, "DOOM2.WAD", wad.bytes()));
}

TEST(LocateSoundEntry, AShortEntryTakesItsSizeFromItsLastFourBytes)
{
    // Seven bytes left: the offset is bytes 0-3 and the size bytes 3-6, so the shared
    // byte 3 (0) is the size's lowest and byte 4 (1) makes it 256. No name is left, and a
    // nameless lump cannot be extracted, so the lump is played and its frames counted.
    constexpr std::size_t kLongLump = 2;
    constexpr std::size_t kSizeFromBytes = 256;
    constexpr std::size_t kBytesLeft = 7;
    std::string long_lump;
    for (std::size_t i = 0; i < 2 * kSizeFromBytes; ++i)
        long_lump += static_cast<char>(i);
    WadBuilder wad = fullWad();
    wad.entry(kLongLump, "LONG", long_lump);
    std::size_t entry = wad.entryStart(soundEntryIndex(kAnchorEntry, 1));
    std::string offset = littleEndian32(static_cast<std::uint32_t>(wad.lumpStart(kLongLump)));
    std::string short_entry = offset + std::string("\x01\x00\x00", 3);
    wad.patch(entry, short_entry);
    std::string bytes = wad.bytes().substr(0, entry + kBytesLeft);

    MemoryFileSystem files;
    files.place("DOOM2.WAD", bytes);
    RecordingPort card;
    MemoryRun run = runInMemory(files, {"-P1"}, &card);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // Lump byte i (from 0) holds i, modulo 256.
    const auto lump_offset = static_cast<std::uint32_t>(wad.lumpStart(kLongLump));
    std::vector<std::uint8_t> expected;
    for (std::int64_t k = 0; k < framesFor(kSizeFromBytes); ++k)
        expected.push_back(static_cast<std::uint8_t>(lumpByteOfFrame(lump_offset, k)));
    EXPECT_EQ(dacSamples(card), expected);
    EXPECT_TRUE(isUntouched(files, "DOOM2.WAD", bytes));
}

TEST(LocateSoundEntry, MapsBeforeMap32DoNotCount)
{
    // As in the game's file: MAP30 and MAP31, each with its ten lumps, come before MAP32.
    constexpr std::size_t kMapLumps = 10;
    const char* const map_lump_names[kMapLumps] = {"THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES",
                                                   "SEGS",   "SSECTORS", "NODES",    "SECTORS",
                                                   "REJECT", "BLOCKMAP"};
    constexpr std::size_t kMap30 = 2;
    constexpr std::size_t kMap32 = kMap30 + 2 * (kMapLumps + 1);
    WadBuilder wad(kMap32 + 263 + 1);
    std::size_t entry = kMap30;
    for (const char* map : {"MAP30", "MAP31", "MAP32"}) {
        wad.entry(entry++, map);
        for (const char* name : map_lump_names)
            wad.entry(entry++, name);
    }
    // Each sound is read where the table says, counted from MAP32.
    for (const auto& [sound, after_map32] : kSoundPlaces) {
        SCOPED_TRACE(sound);
        expectEntryRead(wad, {"-E" + std::to_string(sound)}, kMap32 + after_map32);
    }
}

TEST(LocateSoundEntry, PastTwoTo24TheEntryPlaceIsRoundedToAReal)
{
    // With the directory D at 2^24 reals are 2 apart, and sound 1's entry is read from the
    // place D + e + 215 of the anchor's M, rounded once, plus 32. As entry 0's name the M
    // stands at place 10: D + 225 ties, and the even D + 224 reads from one byte before
    // entry 16. Named "XMAP32" the M stands at place 11, and D + 226 is a real: one byte
    // after entry 16. Rounding D + 11 first, to D + 12, would tie again, at D + 227, and
    // read from three bytes after it.
    constexpr std::size_t kDirectory = std::size_t{1} << 24;
    constexpr std::size_t kTargetLump = 1;
    struct Case {
        const char* anchorName;
        int fromEntry16; // where the entry is read, in bytes from entry 16's start
    };
    const Case cases[] = {{"MAP32", -1}, {"XMAP32", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anchorName);
        WadBuilder wad(soundEntryIndex(0, 1) + 2);
        wad.entry(0, c.anchorName);
        wad.beforeDirectory(std::string(kDirectory - wad.directoryStart(), '\0'));
        std::string target = wad.entryFor(kTargetLump, "ROUNDED");
        wad.patch(wad.entryStart(soundEntryIndex(0, 1)) + c.fromEntry16, target);
        ASSERT_EQ(wad.directoryStart(), kDirectory);
        expectExtracted(wad.bytes(), {"-E1"}, "ROUNDED", wad.lump(kTargetLump));
    }
}

} // namespace
