// klaxmoor-demo-wad on small IWADs: where each lump lands, and what it refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/placed_file.h"
#include "support/run_program.h"
#include "support/sound_lumps.h"
#include "support/temp_folder.h"
#include "support/wad_builder.h"
#include "support/wad_reader.h"

namespace {

constexpr int kSounds = static_cast<int>(kSoundLumpNames.size());
// Sounds whose PC-speaker lump the small IWAD leaves out.
constexpr int kWithoutSpeakerLump[] = {1, 67, 68, 107};

bool hasSpeakerLump(int sound)
{
    return std::find(std::begin(kWithoutSpeakerLump), std::end(kWithoutSpeakerLump), sound)
           == std::end(kWithoutSpeakerLump);
}

std::string soundName(int sound)
{
    return kSoundLumpNames[static_cast<std::size_t>(sound - 1)];
}

std::string speakerName(int sound)
{
    return "DP" + soundName(sound).substr(2);
}

// Lump bytes that differ for every name and in length too.
std::string bytesOf(const std::string& name)
{
    std::string bytes;
    for (std::size_t i = 0; i < name.size() * 3; ++i)
        bytes += name + static_cast<char>(i);
    return bytes;
}

// An IWAD with every sound lump, most speaker lumps and a few others, in reverse order,
// with an earlier, stale DSPISTOL that the later one overrides. Pass a sound to leave out.
WadBuilder smallIwad(int left_out = 0)
{
    std::vector<std::pair<std::string, std::string>> lumps = {{"DSPISTOL", "stale"},
                                                              {"MAP01", "a map"}};
    for (int sound = kSounds; sound >= 1; --sound) {
        if (sound != left_out)
            lumps.emplace_back(soundName(sound), bytesOf(soundName(sound)));
        if (hasSpeakerLump(sound))
            lumps.emplace_back(speakerName(sound), bytesOf(speakerName(sound)));
    }
    lumps.emplace_back("MAP32", "");
    WadBuilder wad(lumps.size());
    for (std::size_t k = 0; k < lumps.size(); ++k)
        wad.entry(k, lumps[k].first, lumps[k].second);
    return wad;
}

RunResult runTool(const TempFolder& folder, const std::vector<std::string>& arguments)
{
    return runProgram(demoWadBinary(), arguments, {.folder = folder.path()});
}

TEST(DemoWad, PutsEachSoundWhereItsNumberIsCounted)
{
    TempFolder folder;
    folder.write("in.wad", smallIwad().bytes());
    RunResult run = runTool(folder, {"--iwad", "in.wad", "out.wad"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string wad = folder.read("out.wad");
    EXPECT_EQ(run.out, "klaxmoor-demo-wad: wrote out.wad (" + std::to_string(wad.size())
                           + " bytes): the 107 sounds of in.wad, 103 with their PC-speaker sound\n");

    const std::vector<WadEntry> entries = readWadDirectory(wad);
    ASSERT_EQ(entries.size(), soundEntryIndex(0, kSounds) + 1);
    EXPECT_EQ(entries[0].name, "MAP32");
    std::vector<bool> holds_a_lump(entries.size(), false);
    holds_a_lump[0] = true;
    for (int sound = 1; sound <= kSounds; ++sound) {
        const std::size_t index = soundEntryIndex(0, sound);
        const WadEntry& entry = entries[index];
        ASSERT_EQ(entry.name, soundName(sound)) << sound;
        EXPECT_EQ(wad.substr(entry.offset, entry.size), bytesOf(soundName(sound))) << sound;
        holds_a_lump[index] = true;
        if (hasSpeakerLump(sound)) {
            const WadEntry& speaker = entries[index - 1];
            EXPECT_EQ(speaker.name, speakerName(sound)) << sound;
            EXPECT_EQ(wad.substr(speaker.offset, speaker.size), bytesOf(speakerName(sound)));
            holds_a_lump[index - 1] = true;
        }
    }
    // Every other place, the 35 between sounds 67 and 68 among them, is an empty filler.
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (holds_a_lump[k])
            continue;
        EXPECT_TRUE(entries[k].name.starts_with("FILL")) << k << " " << entries[k].name;
        EXPECT_EQ(entries[k].size, 0u) << k;
    }
}

TEST(DemoWad, KlaxmoorFindsTheSoundsOfTheFileItWrote)
{
    TempFolder folder;
    folder.write("in.wad", smallIwad().bytes());
    ASSERT_EQ(runTool(folder, {"--iwad=in.wad"}).status, 0);
    for (int sound : {1, 67, 68, 107}) {
        RunResult run = runKlaxmoor({"-E" + std::to_string(sound)}, {.folder = folder.path()});
        EXPECT_EQ(run.out, "Extracting RAW sound to " + soundName(sound) + ".RAW...\n  Done writing.\n");
        EXPECT_EQ(folder.read(soundName(sound) + ".RAW"), bytesOf(soundName(sound))) << sound;
    }
}

TEST(DemoWad, BadInputGetsOneLineAndNoFile)
{
    WadBuilder whole = smallIwad();
    const std::string good = whole.bytes();
    WadBuilder overlong = smallIwad();
    // The last sound's lump claims more bytes than the file holds.
    const std::size_t radio = 2;
    ASSERT_EQ(readWadDirectory(good)[radio].name, "DSRADIO");
    overlong.rawFields(radio, static_cast<std::uint32_t>(whole.lumpStart(radio)),
                       static_cast<std::uint32_t>(good.size()));
    struct Case {
        const char* what;
        std::string iwad;
        std::string message;
    };
    const Case cases[] = {
        {"not a WAD", "Hello, this is text and not a WAD at all.\n",
         "in.wad is not a WAD file (it does not begin with IWAD or PWAD)"},
        {"shorter than a header", "IWAD\x01", "in.wad is not a WAD file (it is shorter than a WAD's header)"},
        {"directory cut short", good.substr(0, good.size() - 20),
         "in.wad: the directory (" + std::to_string(readWadDirectory(good).size())
             + " entries at offset " + std::to_string(whole.directoryStart())
             + ") runs past the end of the file (" + std::to_string(good.size() - 20) + " bytes)"},
        {"lump past the end", overlong.bytes(),
         "in.wad: lump DSRADIO (" + std::to_string(good.size()) + " bytes at offset "
             + std::to_string(whole.lumpStart(radio)) + ") runs past the end of the file"},
        {"sound missing", smallIwad(50).bytes(), "in.wad has no lump DSPUNCH"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        folder.write("in.wad", c.iwad);
        RunResult run = runTool(folder, {"-i", "in.wad", "out.wad"});
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        EXPECT_EQ(run.err, "klaxmoor-demo-wad: " + c.message + "\n") << c.what;
        // No output, and no half-written temporary beside it.
        EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"in.wad"}) << c.what;
    }

    TempFolder folder;
    RunResult missing = runTool(folder, {"--iwad", "none.wad"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "klaxmoor-demo-wad: cannot open none.wad: No such file or directory\n");
    EXPECT_TRUE(folderNames(folder.path()).empty());
}

TEST(DemoWad, LeavesAnExistingFileAloneUnlessForced)
{
    TempFolder folder;
    folder.write("in.wad", smallIwad().bytes());
    PlacedFile existing = placeFile(folder, "DOOM2.WAD", "the user's own file");

    RunResult refused = runTool(folder, {"--iwad", "in.wad"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "klaxmoor-demo-wad: DOOM2.WAD already exists (--force replaces it)\n");
    EXPECT_TRUE(isUnchanged(existing));

    // Not even --force writes over the file being read, under whatever name.
    RunResult itself = runTool(folder, {"--force", "--iwad", "in.wad", folder.file("in.wad")});
    EXPECT_EQ(itself.status, 1);
    EXPECT_EQ(itself.err, "klaxmoor-demo-wad: " + folder.file("in.wad") + " is the IWAD being read\n");
    EXPECT_EQ(folder.read("in.wad"), smallIwad().bytes());

    RunResult forced = runTool(folder, {"--force", "--iwad", "in.wad"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(lumpNamed(folder.read("DOOM2.WAD"), "DSRADIO"), bytesOf("DSRADIO"));
    EXPECT_EQ(folderNames(folder.path()), (std::vector<std::string>{"DOOM2.WAD", "in.wad"}));
}

TEST(DemoWad, CommandLineMistakesEndWithStatusTwo)
{
    const std::vector<std::string> cases[] = {{"--iwad"}, {"--loud"}, {"a.wad", "b.wad"}, {""}};
    for (const std::vector<std::string>& arguments : cases) {
        TempFolder folder;
        RunResult run = runTool(folder, arguments);
        EXPECT_EQ(run.status, 2) << arguments[0];
        EXPECT_TRUE(run.err.starts_with("klaxmoor-demo-wad: ")) << run.err;
        EXPECT_TRUE(run.err.ends_with("Try 'klaxmoor-demo-wad --help'.\n")) << run.err;
        EXPECT_TRUE(folderNames(folder.path()).empty());
    }
}

} // namespace
