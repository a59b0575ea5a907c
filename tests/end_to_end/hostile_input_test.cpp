// Damaged data files and hostile input, end to end: each run gives its message, ends with
// status 0 and no signal, leaves DOOM2.WAD as it was, and writes nothing outside its folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/messages.h"
#include "support/placed_file.h"
#include "support/run_program.h"
#include "support/sparse_file.h"
#include "support/temp_folder.h"
#include "support/wad_builder.h"

namespace {

// The same index goes to soundEntryIndex and to the builder's anchor call. The two must agree, or
// the entry filled in below is not the one that -E1 and -P1 look up.
constexpr std::size_t kAnchor = 0;
const std::size_t kSound1 = soundEntryIndex(kAnchor, 1);

// The sound WAD the rows start from: kSound1 + 1 entries, so that indexes 0 to kSound1 exist and
// sound 1 is the last of them. The damaged variants change sound 1 alone, which ties a row's
// result to that one change.
WadBuilder soundWad()
{
    WadBuilder wad(kSound1 + 1);
    wad.anchor(kAnchor).entry(kSound1, "DSPISTOL", std::string(100, 'x'));
    return wad;
}

// One run and all it may leave behind. Rows fill the fields by position, so a row that needs a
// late one, such as folder_named_raw, must spell out written and closeInput before it, and a new
// field belongs at the end.
struct Row {
    const char* name;
    std::string wad;
    std::vector<std::string> arguments;
    std::string input;
    std::string out;
    std::string err = "";                  // the line that says why the trap was reached
    std::vector<std::string> written = {}; // files the run may add to its folder
    // Differs from an empty input: the run gets no standard input at all, rather than one that is
    // open and holds nothing.
    bool closeInput = false;
    bool folder_named_raw = false; // a folder stands where the raw file would be read
};

// Builds the table afresh on each call. Rows whose output ends in kTrapMessage also expect a cause
// in err; the others finish in the ordinary way and expect err to be empty.
std::vector<Row> rows()
{
    std::string whole = soundWad().bytes();
    WadBuilder huge = soundWad();
    // Only the size field lies: the start stays the lump's real one, so reading begins on good
    // bytes and runs off the end. 0xFFFFFFFF is 4294967295, one byte short of 4 GiB.
    huge.rawFields(kSound1, static_cast<std::uint32_t>(huge.lumpStart(kSound1)), 0xFFFFFFFFu);
    WadBuilder slash = soundWad();
    slash.entry(kSound1, "../EVIL", "12345678abc");
    WadBuilder control = soundWad();
    control.entry(kSound1, "BAD\x1b[2J", "12345678abc");
    // The header claims 2147483647 entries where the builder was given kSound1 + 1. Sound 1 gets
    // no name or content here, and its row expects the file L16.RAW instead of DSPISTOL.RAW.
    std::string far_entries = WadBuilder(kSound1 + 1).anchor(kAnchor).lumpCount(0x7FFFFFFF).bytes();
    return {
        {"lump count beyond the file",
         far_entries,
         {"-E1"},
         "",
         "Extracting RAW sound to L16.RAW...\n  Done writing.\n",
         "",
         {"L16.RAW"}},
        {"4 GiB lump extracted",
         huge.bytes(),
         {"-E1"},
         "",
         "Extracting RAW sound to DSPISTOL.RAW...\n  Done writing.\n",
         "",
         {"DSPISTOL.RAW"}},
        {"4 GiB lump played",
         huge.bytes(),
         {"-P1"},
         "",
         kTrapMessage,
         "klaxmoor: cannot read \"DOOM2.WAD\": the sample at offset 487 lies past its end; the "
         "file holds 486 bytes\n"},
        {"lump name with a slash",
         slash.bytes(),
         {"-E1"},
         "",
         kTrapMessage,
         "klaxmoor: cannot create \"../EVIL.RAW\": the name leads out of this folder\n"},
        {"lump name with control bytes",
         control.bytes(),
         {"-E1"},
         "",
         kTrapMessage,
         "klaxmoor: cannot create \"BAD\\x1b[2J.RAW\": the name holds a control character\n"},
        {"raw file name that is a folder",
         whole,
         {"-R"},
         "sub\n1\n",
         kPrompts + kTrapMessage,
         "klaxmoor: cannot open \"sub\": it is a folder\n",
         {},
         false,
         true},
        {"answer of 300 characters",
         whole,
         {"-R"},
         std::string(300, 'q') + "\n1\n",
         kPrompts + kNoRawFileMessage},
        {"binary bytes on the command line",
         whole,
         {"-E\x01\xff\x7f", "\x80-"},
         "",
         kOutOfRangeMessage},
        {"binary bytes as the sound number",
         whole,
         {std::string("-P\t\xfe\x02", 5)},
         "",
         kOutOfRangeMessage},
        {"standard input closed at a prompt",
         whole,
         {"-R"},
         "",
         kNamePrompt + "\n" + kTrapMessage,
         kInputEnds + "\n",
         {},
         true},
        {"standard input closed at the pages",
         whole,
         {"-L"},
         "",
         goldenFile("listing.txt"),
         "",
         {},
         true},
    };
}

TEST(HostileInput, EachEndsWithItsMessageAndHarmsNothing)
{
    for (const Row& row : rows()) {
        // The run works one level down, so a name that climbs out still lands where the test
        // looks: "../EVIL" would leave EVIL.RAW beside "work", and the outer folder's names would
        // no longer equal before.
        TempFolder outer;
        std::filesystem::create_directory(outer.file("work"));
        std::string work = outer.file("work");
        std::vector<std::string> before{"work"};
        // Placed before the run, since isUnchanged later compares the file with the state recorded
        // here.
        PlacedFile wad = placeFile(outer, "work/DOOM2.WAD", row.wad);
        if (row.folder_named_raw)
            std::filesystem::create_directory(work + "/sub");

        // With KLAXMOOR_DSP at "none", playing adds no WAV file or port log to the folder, so the
        // names compared below come from the row alone.
        RunResult run = runKlaxmoor(row.arguments, {.folder = work,
                                                    .input = row.input,
                                                    .closeInput = row.closeInput,
                                                    .env = {{"KLAXMOOR_DSP", "none"}}});
        EXPECT_EQ(run.out, row.out) << row.name;
        EXPECT_EQ(run.status, 0) << row.name;
        EXPECT_EQ(run.signal, 0) << row.name;
        EXPECT_EQ(run.err, row.err) << row.name;
        EXPECT_TRUE(isUnchanged(wad)) << row.name;
        EXPECT_EQ(folderNames(outer.path()), before) << row.name;

        std::vector<std::string> expected = row.written;
        expected.push_back("DOOM2.WAD");
        if (row.folder_named_raw)
            expected.push_back("sub");
        // The vectors are compared element by element, so order counts: L16.RAW followed by
        // DOOM2.WAD has to become DOOM2.WAD, L16.RAW.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folderNames(work), expected) << row.name;
    }
}

// A raw file's sample that no position reaches, or that lies past the end: the trap names
// the file, the sample's offset and the file's length.
TEST(HostileInput, ARawSampleOutOfReachSaysWhere)
{
    struct Case {
        const char* name;
        off_t size;
        std::string speed;
        std::string err;
    };
    // Positions count from 1 and the offsets in the messages from 0, so position 9 is offset 8 and
    // position 2^31 is offset 2147483647. The first file is longer than 2^31 bytes, which makes
    // the position's limit, not the file's end, stop the play. Its size is shifted as off_t
    // because 3 << 30 does not fit a 32-bit int.
    const Case cases[] = {
        // From 2^30 on the counter moves by exactly 2^24 and comes to 2^31, position 2^31.
        {"3 GiB at speed 16777216", off_t{3} << 30, "16777216",
         "klaxmoor: cannot read \"S.RAW\": the sample at offset 2147483647 lies beyond offset "
         "2147483646, the last "
         "a position reaches; the file holds 3221225472 bytes\n"},
        // Play starts at position 9 whatever the speed, and 8 bytes end before it.
        {"8 bytes at a negative speed", 8, "-1",
         "klaxmoor: cannot read \"S.RAW\": the sample at offset 8 lies past its end; the file "
         "holds 8 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        // The eight bytes given are the header that play skips. In the second case they are the
        // whole file, leaving no sample to play; in the first, the file is placed sparse so that 3
        // GiB need not be written out.
        placeSparse(folder.file("S.RAW"), "12345678", c.size);
        RunResult run = runKlaxmoor({"-R"}, {.folder = folder.path(),
                                             .input = "S.RAW\n" + c.speed + "\n",
                                             .env = {{"KLAXMOOR_DSP", "none"}}});
        // Both prompts appear before the trap: the name and the speed are accepted, and the
        // failure comes only when a sample is read.
        EXPECT_EQ(run.out, kPrompts + kTrapMessage);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, 0);
    }
}

} // namespace
