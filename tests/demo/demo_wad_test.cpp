// klaxmoor-demo-wad on small IWADs: where each lump lands, and what it refuses.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_content.h"
#include "support/placed_file.h"
#include "support/run_program.h"
#include "support/sanitizer.h"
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
                           + " bytes): the 107 sounds of in.wad, 103 with their PC-speaker sound, "
                             "0 resampled to 11025 Hz\n");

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
        EXPECT_EQ(run.out,
                  "Extracting RAW sound to " + soundName(sound) + ".RAW...\n  Done writing.\n");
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
        {"shorter than a header", "IWAD\x01",
         "in.wad is not a WAD file (it is shorter than a WAD's header)"},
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
    EXPECT_EQ(itself.err,
              "klaxmoor-demo-wad: " + folder.file("in.wad") + " is the IWAD being read\n");
    EXPECT_EQ(folder.read("in.wad"), smallIwad().bytes());

    RunResult forced = runTool(folder, {"--force", "--iwad", "in.wad"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(lumpNamed(folder.read("DOOM2.WAD"), "DSRADIO"), bytesOf("DSRADIO"));
    EXPECT_EQ(folderNames(folder.path()), (std::vector<std::string>{"DOOM2.WAD", "in.wad"}));
}

TEST(DemoWad, CommandLineMistakesEndWithStatusTwo)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* message; // the first line, after the program's name
    };
    const Case cases[] = {
        {{"--iwad"}, "--iwad needs a file name"},
        {{"--loud"}, "unknown option --loud"},
        {{"a.wad", "b.wad"}, "one output file only: b.wad"},
        {{""}, "an empty file name"},
        {{"--iwad="}, "an empty file name"},
        // As getopt_long reads them: a bundle's unknown letter, an abbreviation of the
        // option that takes a value, a value given to an option that takes none.
        {{"-i"}, "-i needs a file name"},
        {{"-fi"}, "-i needs a file name"},
        {{"--iw"}, "--iwad needs a file name"},
        {{"-fx", "out.wad"}, "unknown option -x"},
        {{"--force", "-xf"}, "unknown option -x"},
        {{"--forc=yes"}, "--forc takes no value"},
        {{"--keep-rate=1"}, "--keep-rate takes no value"},
        {{"--version=2"}, "--version takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        TempFolder folder;
        RunResult run = runTool(folder, c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("klaxmoor-demo-wad: ") + c.message
                               + "\nTry 'klaxmoor-demo-wad --help'.\n");
        EXPECT_TRUE(folderNames(folder.path()).empty());
    }
}

// Options as every GNU tool takes them: short ones bundled, a long one by a unique
// abbreviation, a value in the option's own word, options after the output's name.
TEST(DemoWad, TakesOptionsAsGetoptLongReadsThem)
{
    const std::vector<std::string> cases[] = {
        {"-fi", "in.wad", "out.wad"},
        {"-fiin.wad", "out.wad"},
        {"--forc", "--iw", "in.wad", "out.wad"},
        {"--fo", "--iwad=in.wad", "out.wad"},
        {"out.wad", "-f", "-i", "in.wad"},
        {"--f", "--k", "-i", "in.wad", "--", "out.wad"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1]);
        TempFolder folder;
        folder.write("in.wad", smallIwad().bytes());
        folder.write("out.wad", "the file to replace");
        RunResult run = runTool(folder, arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(lumpNamed(folder.read("out.wad"), "DSRADIO"), bytesOf("DSRADIO"));
    }
}

// Help or version that cannot be written is no success: one line says why, status 1.
TEST(DemoWad, HelpOrVersionOntoAFullDiskEndsWithStatusOne)
{
    for (const char* option : {"--help", "-h", "--version", "--vers"}) {
        SCOPED_TRACE(option);
        TempFolder folder;
        RunResult run = runProgram(demoWadBinary(), {option},
                                   {.folder = folder.path(), .outputFile = "/dev/full"});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err,
                  "klaxmoor-demo-wad: cannot write standard output: No space left on device\n");
    }
}

// What stands at the output's name, as the test put it there and as it must stay.
struct NodeState {
    mode_t type = 0;
    dev_t device = 0;        // of a device node: which device
    std::string link_target; // of a symbolic link
};

NodeState nodeState(const std::string& path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return {};
    NodeState state{.type = info.st_mode & S_IFMT, .device = info.st_rdev};
    if (S_ISLNK(info.st_mode)) {
        char target[PATH_MAX] = {};
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        state.link_target.assign(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    return state;
}

bool operator==(const NodeState& a, const NodeState& b)
{
    return a.type == b.type && a.device == b.device && a.link_target == b.link_target;
}

// Anything but a regular file at the output's name is refused, --force or not, and left
// as it is: a link (to a regular file too, as /dev/stdout may be), a FIFO, a device.
TEST(DemoWad, ReplacesNothingButARegularFile)
{
    struct Case {
        const char* what;
        void (*make)(const TempFolder& folder); // makes OUT in folder
        const char* kind;
    };
    const Case cases[] = {
        {"a link to a regular file",
         [](const TempFolder& folder) {
             ASSERT_EQ(symlink("real.wad", folder.file("OUT").c_str()), 0);
         },
         "a symbolic link"},
        {"a link to nothing",
         [](const TempFolder& folder) {
             ASSERT_EQ(symlink("none.wad", folder.file("OUT").c_str()), 0);
         },
         "a symbolic link"},
        {"a link to a device",
         [](const TempFolder& folder) {
             ASSERT_EQ(symlink("/dev/null", folder.file("OUT").c_str()), 0);
         },
         "a symbolic link"},
        {"a FIFO",
         [](const TempFolder& folder) { ASSERT_EQ(mkfifo(folder.file("OUT").c_str(), 0644), 0); },
         "a FIFO"},
        {"a directory",
         [](const TempFolder& folder) { ASSERT_EQ(mkdir(folder.file("OUT").c_str(), 0755), 0); },
         "a directory"},
    };
    for (const Case& c : cases) {
        for (bool force : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (force ? ", forced" : ""));
            TempFolder folder;
            folder.write("in.wad", smallIwad().bytes());
            PlacedFile real = placeFile(folder, "real.wad", "the user's own file");
            c.make(folder);
            const NodeState before = nodeState(folder.file("OUT"));
            const std::vector<std::string> names = folderNames(folder.path());
            std::vector<std::string> arguments = {"--iwad", "in.wad", "OUT"};
            if (force)
                arguments.insert(arguments.begin(), "--force");
            RunResult run = runTool(folder, arguments);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, std::string("klaxmoor-demo-wad: OUT is ") + c.kind
                                   + ", and only a regular file is replaced\n");
            EXPECT_TRUE(nodeState(folder.file("OUT")) == before);
            EXPECT_TRUE(isUnchanged(real));
            EXPECT_EQ(folderNames(folder.path()), names);
        }
    }
}

// A device node: made in the test's folder where the test may (as root), else the
// machine's own /dev/null, which an unprivileged run could not replace anyway.
TEST(DemoWad, ReplacesNoDevice)
{
    TempFolder folder;
    folder.write("in.wad", smallIwad().bytes());
    std::string output = "/dev/null";
    if (geteuid() == 0) {
        output = folder.file("null");
        ASSERT_EQ(mknod(output.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno);
    }
    const NodeState before = nodeState(output);
    ASSERT_EQ(before.type, S_IFCHR);
    RunResult run = runTool(folder, {"--force", "--iwad", "in.wad", output});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "klaxmoor-demo-wad: " + output
                           + " is a character device, and only a regular file is replaced\n");
    EXPECT_TRUE(nodeState(output) == before);
}

// The largest file klaxmoor places exactly is 2^24 bytes: one of exactly that size is
// written and klaxmoor finds its last sound; one byte more is refused.
TEST(DemoWad, WritesAFileOfTheLargestSizeAndNoLarger)
{
    constexpr std::uint64_t kLargest = 16'777'216;
    WadBuilder base = smallIwad();
    TempFolder sizing;
    sizing.write("in.wad", base.bytes());
    ASSERT_EQ(runTool(sizing, {"--iwad", "in.wad", "out.wad"}).status, 0);
    const std::uint64_t base_size = sizing.read("out.wad").size();
    // DPSHOTGN, a PC-speaker lump, is copied byte for byte: growing it grows the file as much.
    const std::vector<WadEntry> entries = readWadDirectory(base.bytes());
    std::size_t shotgun = 0;
    while (entries[shotgun].name != "DPSHOTGN")
        ++shotgun;
    const std::uint64_t shotgun_size = entries[shotgun].size;

    for (std::uint64_t extra : {0, 1}) {
        SCOPED_TRACE(extra == 0 ? "at the largest size" : "one byte over");
        const std::uint64_t lump_size = shotgun_size + kLargest - base_size + extra;
        WadBuilder wad = smallIwad();
        wad.entry(shotgun, "DPSHOTGN", std::string(lump_size, '\x55'));
        TempFolder folder;
        folder.write("in.wad", wad.bytes());
        RunResult run = runTool(folder, {"--iwad", "in.wad"});
        if (extra == 0) {
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(folder.read("DOOM2.WAD").size(), kLargest);
            RunResult klaxmoor = runKlaxmoor({"-E107"}, {.folder = folder.path()});
            EXPECT_EQ(klaxmoor.status, 0) << klaxmoor.err;
            EXPECT_EQ(folder.read("DSRADIO.RAW"), bytesOf("DSRADIO"));
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err,
                      "klaxmoor-demo-wad: the file would take 16777217 bytes, over the "
                      "16777216 klaxmoor can place exactly: lump DPSHOTGN, copied byte for "
                      "byte, takes "
                          + std::to_string(lump_size) + "\n");
            EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"in.wad"});
        }
    }
}

// A sound lump's bytes: the header of format 3 at rate_hz, then samples of silence.
std::string soundLump(std::uint16_t rate_hz, std::uint32_t samples)
{
    const std::string header = std::string("\x03\x00", 2) + static_cast<char>(rate_hz & 0xFF)
                               + static_cast<char>(rate_hz >> 8) + littleEndian32(samples);
    return header + std::string(samples, '\x80');
}

// The refusal of a file too large names the lump that makes it so and the rate that did.
TEST(DemoWad, TooLargeAFileNamesTheLumpAndItsRate)
{
    struct Case {
        const char* what;
        std::string lump; // DSBFG's
        bool keep_rate;
        std::string cause; // the end of the line
    };
    const Case cases[] = {
        // 8192 samples at 4 Hz are 8192 * 11025 / 4 = 22579200 at 11025 Hz, after 8 bytes.
        {"resampled from a low rate", soundLump(4, 8192), false,
         "lump DSBFG, resampled from 4 Hz to 11025 Hz, takes 22579208"},
        {"kept at its rate", soundLump(22050, 17'000'000), true,
         "lump DSBFG, a sound at 22050 Hz kept at that rate, takes 17000008"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WadBuilder wad = smallIwad();
        const std::vector<WadEntry> entries = readWadDirectory(wad.bytes());
        std::size_t bfg = 0;
        while (entries[bfg].name != "DSBFG")
            ++bfg;
        wad.entry(bfg, "DSBFG", c.lump);
        TempFolder folder;
        folder.write("in.wad", wad.bytes());
        std::vector<std::string> arguments = {"--iwad", "in.wad"};
        if (c.keep_rate)
            arguments.push_back("--keep-rate");
        RunResult run = runTool(folder, arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(
            std::regex_match(run.err,
                             std::regex("klaxmoor-demo-wad: the file would take [0-9]+ bytes, "
                                        "over the 16777216 klaxmoor can place exactly: "
                                        + c.cause + "\n")))
            << run.err;
        EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"in.wad"});
    }
}

// Every line of the help fits a terminal of 80 columns.
TEST(DemoWad, HelpFitsEightyColumns)
{
    TempFolder folder;
    RunResult run = runTool(folder, {"--help"});
    ASSERT_EQ(run.status, 0);
    ASSERT_FALSE(run.out.empty());
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        // A column a character: count all but UTF-8's continuation bytes.
        const auto columns = std::count_if(line.begin(), line.end(), [](char byte) {
            return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
        });
        EXPECT_LE(columns, 80) << line;
        EXPECT_EQ(line.find('\t'), std::string::npos) << line;
    }
}

constexpr long kMiB = 1024 * 1024;

// An IWAD of file_bytes bytes whose directory (at the end) holds every sound and speaker
// lump, each claiming the same place.
std::string everyLumpAt(std::uint32_t offset, std::uint32_t size, std::size_t file_bytes)
{
    std::string directory;
    std::uint32_t count = 0;
    for (const char* sound : kSoundLumpNames) {
        directory += directoryEntry(offset, size, sound);
        directory += directoryEntry(offset, size, "DP" + std::string(sound).substr(2));
        count += 2;
    }
    const std::size_t directory_at = file_bytes - directory.size();
    std::string wad = "IWAD" + littleEndian32(count)
                      + littleEndian32(static_cast<std::uint32_t>(directory_at));
    wad.resize(directory_at, '\x80');
    return wad + directory;
}

// A directory of a million entries with names of their own, none of them a sound.
std::string millionNames()
{
    constexpr std::uint32_t kCount = 1'000'000;
    std::string wad = "IWAD" + littleEndian32(kCount) + littleEndian32(12);
    wad.reserve(12 + std::size_t{kCount} * kEntryBytes);
    for (std::uint32_t k = 0; k < kCount; ++k)
        wad += directoryEntry(0, 4, "N" + std::to_string(k));
    return wad;
}

// The small IWAD with sound 1 a lump of 1 MiB at 1 Hz, whose 11025 Hz version would have
// 11025 samples for each of its own.
std::string oneHertzPistol()
{
    WadBuilder wad = smallIwad();
    const std::vector<WadEntry> entries = readWadDirectory(wad.bytes());
    std::size_t pistol = 0;
    for (std::size_t k = 0; k < entries.size(); ++k)
        if (entries[k].name == "DSPISTOL")
            pistol = k;
    const std::string header = std::string("\x03\x00\x01\x00", 4) + littleEndian32(kMiB);
    wad.entry(pistol, "DSPISTOL", header + std::string(kMiB, '\x80'));
    return wad.bytes();
}

// Whatever the IWAD claims, the tool refuses it in a line within a few MiB of memory;
// reading what it claims would take GiBs.
TEST(DemoWad, HostileIwadsAreRefusedWithinBoundedMemory)
{
    constexpr std::size_t kFileBytes = 8 * kMiB;
    struct Case {
        const char* what;
        std::string iwad;
        std::string message; // a regular expression for the line after the program's name
    };
    const Case cases[] = {
        // 12 bytes of header, 214 lumps of 8 MiB, 264 entries of 16 bytes.
        {"every sound and speaker lump claims the whole file",
         everyLumpAt(0, kFileBytes, kFileBytes),
         "the file would take 1795166348 bytes, over the 16777216 klaxmoor can place exactly: "
         "lump DPPISTOL, copied byte for byte, takes 8388608"},
        {"a directory of 2^32 - 1 entries",
         "IWAD" + littleEndian32(UINT32_MAX) + littleEndian32(12),
         "in.wad: the directory \\(4294967295 entries at offset 12\\) runs past the end of the "
         "file "
         "\\(12 bytes\\)"},
        {"a million entries, no sound among them", millionNames(), "in.wad has no lump DSPISTOL"},
        {"a lump whose end wraps around 2^32", everyLumpAt(0xFFFFFFF0u, 0x20, 4096),
         "in.wad: lump DP[A-Z0-9]+ \\(32 bytes at offset 4294967280\\) runs past the end of the "
         "file"},
        // 2^20 samples become 2^20 * 11025, after a header of 8 bytes.
        {"a 1 MiB sound at 1 Hz", oneHertzPistol(),
         "the file would take [0-9]{11,} bytes, over the 16777216 klaxmoor can place exactly: "
         "lump DSPISTOL, resampled from 1 Hz to 11025 Hz, takes 11560550408"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.write("in.wad", c.iwad);
        RunOptions options{.folder = folder.path()};
        // The sanitizers' shadow memory alone takes terabytes of address space.
        if (!sanitized())
            options.addressSpaceLimit = 64 * kMiB;
        RunResult run = runProgram(demoWadBinary(), {"--iwad", "in.wad", "out.wad"}, options);
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(std::regex_match(run.err, std::regex("klaxmoor-demo-wad: " + c.message + "\n")))
            << run.err;
        EXPECT_EQ(folderNames(folder.path()), std::vector<std::string>{"in.wad"});
    }
}

// The name a file descriptor of a stopped process refers to.
std::string descriptorPath(pid_t pid, std::uint64_t fd)
{
    char target[PATH_MAX] = {};
    const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
}

#if defined(__x86_64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr std::uint32_t kAuditArch = 0;
#endif

// From here on openat with O_TMPFILE fails with EOPNOTSUPP, as on a file system that
// makes no unnamed files; every other call goes through.
bool refuseUnnamedFiles()
{
    constexpr std::uint32_t kTmpfileBit = O_TMPFILE & ~O_DIRECTORY;
    // The flags are openat's third argument; the low half of it comes first on these
    // little-endian machines.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kTmpfileBit),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kTmpfileBit, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
           && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// How the traced tool is started.
struct TracedStart {
    bool without_unnamed_files = false; // as on a file system without O_TMPFILE
    int ignored_signal = 0;             // left ignored by its parent, as nohup does SIGHUP
};

// Runs the tool traced and sends it signal_number as it enters its first write to a file
// whose name begins with prefix, then lets it go; the wait status of how it ended.
int signalOnFirstWrite(const std::vector<std::string>& arguments, const std::string& folder,
                       const std::string& prefix, int signal_number, TracedStart start = {})
{
    KlaxmoorCommand command(demoWadBinary(), arguments);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        defaultSignalsForExec();
        signal(signal_number, SIG_DFL);
        if (start.ignored_signal != 0)
            signal(start.ignored_signal, SIG_IGN);
        // SIGQUIT would leave a core file in the folder.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (start.without_unnamed_files && !refuseUnnamedFiles())
            _exit(125);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        command.exec(folder, {});
    }
    int status = 0;
    waitpid(pid, &status, 0); // stopped at its exec
    if (!WIFSTOPPED(status))
        return status;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    constexpr int kSyscallStop = SIGTRAP | 0x80;
    int pass_on = 0;
    for (;;) {
        ptrace(PTRACE_SYSCALL, pid, nullptr, pass_on);
        pass_on = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
            return status; // it ended without that write
        if (WSTOPSIG(status) != kSyscallStop) {
            pass_on = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info);
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_write
            && descriptorPath(pid, info.entry.args[0]).starts_with(prefix)) {
            // Queued while it is stopped, the signal arrives once the write has begun.
            kill(pid, signal_number);
            ptrace(PTRACE_DETACH, pid, nullptr, 0);
            break;
        }
    }
    waitpid(pid, &status, 0);
    return status;
}

// The two ways the new file is made: without a name, linked in when whole, and, where the
// file system cannot do that, under a name beside the output. The prefix is what the
// file's descriptor shows as its name while it is written: an unnamed file shows as
// "#inode (deleted)" in its folder.
struct Making {
    const char* what;
    bool without_unnamed_files;
    std::string (*prefix)(const TempFolder& folder);
};
const Making kMakings[] = {
    {"unnamed", false, [](const TempFolder& folder) { return folder.path() + "/#"; }},
    {"named", true, [](const TempFolder& folder) { return folder.file("DOOM2.WAD."); }},
};

// Killed while it writes, the tool leaves no temporary file, and a file it was to replace
// stays as it was: without a name, whatever ends it (SIGKILL too); with one, whatever
// signal does that a handler can catch.
TEST(DemoWad, AnEndingSignalWhileWritingLeavesNoTemporaryFile)
{
    if (kAuditArch == 0)
        GTEST_SKIP() << "no seccomp filter written for this machine";
    const std::vector<int> caught = {SIGINT,  SIGTERM, SIGHUP,   SIGQUIT,   SIGPIPE, SIGALRM,
                                     SIGUSR1, SIGUSR2, SIGXCPU,  SIGVTALRM, SIGPROF, SIGABRT,
                                     SIGPOLL, SIGPWR,  SIGRTMIN, SIGRTMAX};
    for (const Making& making : kMakings) {
        std::vector<int> signals = caught;
        if (!making.without_unnamed_files)
            signals.push_back(SIGKILL);
        for (int signal_number : signals) {
            SCOPED_TRACE(std::string(making.what) + " file, " + strsignal(signal_number));
            TempFolder folder;
            folder.write("in.wad", smallIwad().bytes());
            PlacedFile existing = placeFile(folder, "DOOM2.WAD", "the user's own file");
            const int status =
                signalOnFirstWrite({"--force", "--iwad", "in.wad"}, folder.path(),
                                   making.prefix(folder), signal_number,
                                   {.without_unnamed_files = making.without_unnamed_files});
            ASSERT_TRUE(WIFSIGNALED(status)) << "wait status " << status;
            EXPECT_EQ(WTERMSIG(status), signal_number);
            EXPECT_TRUE(isUnchanged(existing));
            EXPECT_EQ(folderNames(folder.path()),
                      (std::vector<std::string>{"DOOM2.WAD", "in.wad"}));
        }
    }
}

// A signal the parent left ignored (SIGHUP under nohup) stays ignored: the run goes on to
// write the whole file, whichever way it is made.
TEST(DemoWad, ASignalIgnoredByTheParentDoesNotEndIt)
{
    if (kAuditArch == 0)
        GTEST_SKIP() << "no seccomp filter written for this machine";
    for (const Making& making : kMakings) {
        SCOPED_TRACE(making.what);
        TempFolder folder;
        folder.write("in.wad", smallIwad().bytes());
        placeFile(folder, "DOOM2.WAD", "the user's own file");
        const int status = signalOnFirstWrite(
            {"--force", "--iwad", "in.wad"}, folder.path(), making.prefix(folder), SIGHUP,
            {.without_unnamed_files = making.without_unnamed_files, .ignored_signal = SIGHUP});
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(lumpNamed(folder.read("DOOM2.WAD"), "DSRADIO"), bytesOf("DSRADIO"));
        EXPECT_EQ(folderNames(folder.path()), (std::vector<std::string>{"DOOM2.WAD", "in.wad"}));
    }
}

// Over a file-size limit the write fails with the system's reason, not by SIGXFSZ.
TEST(DemoWad, AFileSizeLimitIsAFailedWrite)
{
    for (bool existing_output : {false, true}) {
        SCOPED_TRACE(existing_output ? "replacing a file" : "a new file");
        TempFolder folder;
        folder.write("in.wad", smallIwad().bytes());
        std::vector<std::string> names = {"in.wad"};
        std::optional<PlacedFile> existing;
        if (existing_output) {
            existing = placeFile(folder, "DOOM2.WAD", "the user's own file");
            names.insert(names.begin(), "DOOM2.WAD");
        }
        // 8 blocks of 512 bytes, far less than the file.
        RunResult run = runShell("ulimit -f 8 && exec \"$DEMO\" --force --iwad in.wad",
                                 {.folder = folder.path(), .env = {{"DEMO", demoWadBinary()}}});
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "klaxmoor-demo-wad: cannot write DOOM2.WAD: File too large\n");
        if (existing) {
            EXPECT_TRUE(isUnchanged(*existing));
        }
        EXPECT_EQ(folderNames(folder.path()), names);
    }
}

TEST(DemoWad, VersionIsTheProjects)
{
    // The version as the build file sets it: project(klaxmoor VERSION x.y ...).
    const std::string build_file = fileContent(std::string(KLAXMOOR_SOURCE_DIR)
                                               + "/CMakeLists.txt");
    std::smatch found;
    ASSERT_TRUE(
        std::regex_search(build_file, found, std::regex(R"(project\(klaxmoor VERSION ([0-9.]+))")));
    TempFolder folder;
    RunResult run = runTool(folder, {"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "klaxmoor-demo-wad " + found[1].str() + "\n");
    EXPECT_EQ(run.err, "");
}

} // namespace
