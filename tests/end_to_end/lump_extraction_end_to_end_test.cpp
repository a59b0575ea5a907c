// Extraction (-E) where it needs the disk or a process: a file-size limit, links, FIFOs and
// folders under the name it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/drained.h"
#include "support/messages.h"
#include "support/placed_file.h"
#include "support/run_program.h"
#include "support/sound_wad.h"
#include "support/temp_folder.h"

namespace {

constexpr char kExtracting[] = "Extracting RAW sound to SND.RAW...\n";
constexpr char kDone[] = "  Done writing.\n";

struct Extraction {
    RunResult run;
    std::vector<std::string> names; // what the folder holds afterwards
};

// Places the WAD, lets prepare add to the folder, runs -E1 and checks that DOOM2.WAD is
// exactly as it was placed and that standard error holds err: the line that says why the
// system refused a call, or nothing.
template <typename Prepare>
Extraction extract(const TempFolder& folder, const std::string& wad, Prepare prepare,
                   long file_size_limit = -1, const std::string& err = "")
{
    PlacedFile placed = placeFile(folder, "DOOM2.WAD", wad);
    prepare();
    Extraction done;
    done.run = runKlaxmoor({"-E" + std::to_string(kWadSound)},
                           RunOptions{folder.path(), "", false, {}, file_size_limit});
    done.names = folderNames(folder.path());
    EXPECT_EQ(done.run.status, 0);
    EXPECT_EQ(done.run.err, err);
    EXPECT_TRUE(isUnchanged(placed));
    return done;
}

Extraction extract(const TempFolder& folder, const std::string& wad)
{
    return extract(folder, wad, [] {});
}

using Names = std::vector<std::string>;

// Runs -E1 on a WAD whose sound holds lump, after prepare has put something under SND.RAW,
// and checks that the run is trapped with err and leaves the folder holding DOOM2.WAD and
// SND.RAW only.
template <typename Prepare>
void expectTrappedOverRawFile(const TempFolder& folder, const std::string& lump, Prepare prepare,
                              const std::string& err)
{
    Extraction done = extract(folder, soundWad("SND", lump).bytes(), prepare, -1, err);
    EXPECT_EQ(done.run.out, kTrapMessage);
    EXPECT_EQ(done.names, (Names{"DOOM2.WAD", "SND.RAW"}));
}

TEST(ExtractLump, AFullDiskIsTrappedAndKeepsWhatWasWritten)
{
    const std::string lump = lumpBytes(2 * kBlockBytes + 1);
    for (std::size_t limit : {std::size_t{0}, kBlockBytes, kBlockBytes + 1, 2 * kBlockBytes}) {
        SCOPED_TRACE(limit);
        TempFolder folder;
        Extraction done = extract(
            folder, soundWad("SND", lump).bytes(), [] {}, static_cast<long>(limit),
            "klaxmoor: cannot write \"SND.RAW\": File too large\n");
        EXPECT_EQ(done.run.out, std::string(kExtracting) + kTrapMessage);
        EXPECT_EQ(folder.read("SND.RAW"), lump.substr(0, limit));
    }
}

TEST(ExtractLump, ARawFileThatIsDoom2WadIsTrappedWithoutEmptyingIt)
{
    struct LinkCase {
        const char* label;
        bool symbolic;
        const char* err;
    };
    const LinkCase cases[] = {
        {"symbolic link", true, "klaxmoor: cannot create \"SND.RAW\": it is a symbolic link\n"},
        {"hard link", false,
         "klaxmoor: cannot create \"SND.RAW\": it is \"DOOM2.WAD\", the file being read\n"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        expectTrappedOverRawFile(
            folder, lumpBytes(1),
            [&] {
                int made = c.symbolic ? symlink("DOOM2.WAD", folder.file("SND.RAW").c_str())
                                      : link(folder.file("DOOM2.WAD").c_str(),
                                             folder.file("SND.RAW").c_str());
                ASSERT_EQ(made, 0);
            },
            c.err);
    }
}

TEST(ExtractLump, ALinkToAnotherSpellingOfDoom2WadMakesNoNewOne)
{
    // "doom2.wad" names the data file for this program, though the disk holds DOOM2.WAD.
    TempFolder folder;
    expectTrappedOverRawFile(
        folder, lumpBytes(1),
        [&] { ASSERT_EQ(symlink("doom2.wad", folder.file("SND.RAW").c_str()), 0); },
        "klaxmoor: cannot create \"SND.RAW\": it is a symbolic link\n");
}

// The name comes from the data file; in a folder others may write to, a link left under
// it could point anywhere the user may write.
TEST(ExtractLump, AnExistingLinkOfThatNameIsNeverFollowed)
{
    struct LinkCase {
        const char* label;
        bool target_exists;
    };
    for (const LinkCase& c :
         {LinkCase{"link to a file elsewhere", true}, LinkCase{"link to nowhere", false}}) {
        SCOPED_TRACE(c.label);
        TempFolder elsewhere;
        PlacedFile target;
        if (c.target_exists)
            target = placeFile(elsewhere, "precious", "keep me");
        TempFolder folder;
        expectTrappedOverRawFile(
            folder, lumpBytes(kBlockBytes),
            [&] {
                ASSERT_EQ(symlink(elsewhere.file("precious").c_str(),
                                  folder.file("SND.RAW").c_str()),
                          0);
            },
            "klaxmoor: cannot create \"SND.RAW\": it is a symbolic link\n");
        if (c.target_exists) {
            EXPECT_TRUE(isUnchanged(target));
        }
        EXPECT_EQ(folderNames(elsewhere.path()), c.target_exists ? Names{"precious"} : Names{});
    }
}

// A FIFO cannot seek: the lump goes through it in order, to whoever reads it.
TEST(ExtractLump, AFifoWithAReaderGetsTheLumpInOrder)
{
    TempFolder folder;
    const std::string fifo = folder.file("SND.RAW");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    // Open for reading before the run, so the program finds a reader; a writer of our own
    // keeps the reader from seeing an end before the program has opened it.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const int keeper = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(keeper, 0);
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    std::string received;
    std::thread drain([&] { received = drained(reader); });
    const std::string lump = lumpBytes(20 * kBlockBytes + 3); // more than a pipe holds
    Extraction done = extract(folder, soundWad("SND", lump).bytes());
    close(keeper);
    drain.join();
    close(reader);
    EXPECT_EQ(done.run.out, std::string(kExtracting) + kDone);
    EXPECT_EQ(received, lump);
}

TEST(ExtractLump, ARawFileThatIsNoPlainFileIsTrapped)
{
    struct OddCase {
        const char* label;
        int (*make)(const char* path);
        const char* err;
    };
    const OddCase cases[] = {
        {"folder", [](const char* path) { return mkdir(path, 0777); },
         "klaxmoor: cannot create \"SND.RAW\": Is a directory\n"},
        // Nobody reads the pipe: opening it must not wait for a reader.
        {"named pipe", [](const char* path) { return mkfifo(path, 0666); },
         "klaxmoor: cannot create \"SND.RAW\": no process reads the FIFO\n"},
    };
    for (const OddCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder folder;
        expectTrappedOverRawFile(
            folder, lumpBytes(1), [&] { ASSERT_EQ(c.make(folder.file("SND.RAW").c_str()), 0); },
            c.err);
    }
}

// The disk refuses a name with a control byte; the line still stands on one line.
TEST(ExtractLump, ANameThatHoldsAControlByteIsTrapped)
{
    struct NameCase {
        std::string field;
        std::string err; // the line that says which file and why
    };
    const std::string control = "the name holds a control character\n";
    const NameCase cases[] = {
        {"A\x01"
         "B",
         "klaxmoor: cannot create \"A\\x01B.RAW\": " + control},
        {"\x1F", "klaxmoor: cannot create \"\\x1f.RAW\": " + control},
        // A line end in the name must not break the message's one line.
        {"A\nB", "klaxmoor: cannot create \"A\\x0aB.RAW\": " + control},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.field));
        TempFolder folder;
        Extraction done = extract(
            folder, soundWad(c.field, lumpBytes(1)).bytes(), [] {}, -1, c.err);
        EXPECT_EQ(done.run.out, kTrapMessage);
        EXPECT_EQ(done.names, Names{"DOOM2.WAD"});
    }
}

} // namespace
