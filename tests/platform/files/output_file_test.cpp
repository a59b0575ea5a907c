#include "platform/files/output_file.h"
#include "platform/output_guard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "support/temp_folder.h"

namespace {

// The current folder moved into a test's own for as long as it lives: the data file is
// looked for here.
class InFolder {
public:
    explicit InFolder(const std::string& path) : before_(getcwd(nullptr, 0))
    {
        if (chdir(path.c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << path;
    }
    ~InFolder()
    {
        if (before_ == nullptr || chdir(before_) != 0)
            ADD_FAILURE() << "cannot go back";
        free(before_);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    char* before_;
};

struct ClaimCase {
    const char* name;
    const char* dataFileName;       // as the services hand it over
    std::vector<const char*> files; // placed first, each holding its own name
    const char* hardLink = nullptr; // a second name for files[0]
    const char* linkTo = nullptr;   // claimed made a symbolic link to this
    const char* input = nullptr;    // a file open for reading, handed over as an input
    const char* claimed;            // the output's path
    const char* reason = "";        // why it is refused, "" when it is claimed
};

} // namespace

// The claim refuses exactly what the services handed over as protected: the data file by the
// name they give, in any case and any folder or through another name here, and the inputs
// they list now.
TEST(ClaimOutputFile, RefusesWhatTheServicesProtect)
{
    const std::vector<ClaimCase> cases = {
        {.name = "the data file's name in another folder",
         .dataFileName = "doom2.wad",
         .claimed = "sub/Doom2.Wad",
         .reason = "it is DOOM2.WAD"},
        {.name = "any other data file's name, in capitals",
         .dataFileName = "game.dat",
         .claimed = "sub/GAME.DAT",
         .reason = "it is GAME.DAT"},
        {.name = "a name the services did not give is free",
         .dataFileName = "game.dat",
         .claimed = "sub/doom2.wad"},
        {.name = "another name for the data file here",
         .dataFileName = "game.dat",
         .files = {"Game.Dat"},
         .hardLink = "rec.log",
         .claimed = "rec.log",
         .reason = "it is GAME.DAT"},
        {.name = "a name that only begins with the data file's",
         .dataFileName = "doom2.wad",
         .claimed = "sub/doom2.wad.bak"},
        {.name = "a name that the data file's only begins with",
         .dataFileName = "doom2.wad",
         .claimed = "sub/doom2.wa"},
        {.name = "a symbolic link to the data file's name in another folder",
         .dataFileName = "doom2.wad",
         .files = {"sub/Doom2.WAD"},
         .linkTo = "sub/Doom2.WAD",
         .claimed = "game.wav",
         .reason = "it is DOOM2.WAD"},
        {.name = "a file open for reading",
         .dataFileName = "doom2.wad",
         .files = {"DSPISTOL.RAW"},
         .input = "DSPISTOL.RAW",
         .claimed = "DSPISTOL.RAW",
         .reason = "it is the file being played"},
        {.name = "a file no longer listed as read",
         .dataFileName = "doom2.wad",
         .files = {"DSPISTOL.RAW"},
         .claimed = "DSPISTOL.RAW"},
    };
    for (const ClaimCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0700), 0);
        for (const char* file : c.files)
            folder.write(file, file);
        if (c.hardLink != nullptr) {
            ASSERT_EQ(link(folder.file(c.files[0]).c_str(), folder.file(c.hardLink).c_str()), 0);
        }
        if (c.linkTo != nullptr) {
            ASSERT_EQ(symlink(c.linkTo, folder.file(c.claimed).c_str()), 0);
        }
        const bool existed = pathExists(folder.file(c.claimed));
        const InFolder here(folder.path());
        std::vector<int> inputs;
        std::vector<FileIdentity> reading;
        if (c.input != nullptr) {
            inputs.push_back(open(c.input, O_RDONLY | O_CLOEXEC));
            reading.emplace_back();
            ASSERT_TRUE(fileIdentity(inputs.back(), reading.back()).ok());
        }
        OutputGuard guard;
        guard.protect(c.dataFileName, reading);

        int held = -1;
        ASSERT_TRUE(checkOutputFile(c.claimed, false, held).ok()) << "refused at start already";
        int fd = -1;
        const Status claimed = claimOutputFile(c.claimed, held, guard, fd);
        EXPECT_EQ(claimed.reason(), c.reason);
        EXPECT_EQ(fd >= 0, claimed.ok());
        if (fd >= 0)
            close(fd);
        if (!claimed.ok()) {
            for (const char* file : c.files)
                EXPECT_EQ(folder.read(file), file) << "a refused claim changed " << file;
            EXPECT_EQ(pathExists(folder.file(c.claimed)), existed)
                << "a refused new file was left behind";
        }
        for (int input : inputs)
            close(input);
    }
}

namespace {

// A file of the given bytes, held as the check at start holds it, then claimed.
Status claimHeld(const TempFolder& folder, const std::string& bytes)
{
    folder.write("out", bytes);
    int held = -1;
    if (Status checked = checkOutputFile(folder.file("out"), false, held); !checked.ok())
        return checked;
    int fd = -1;
    const Status claimed = claimOutputFile(folder.file("out"), held, OutputGuard{}, fd);
    closeFile(fd);
    return claimed;
}

} // namespace

// A file that begins as a WAD does, with "IWAD" or "PWAD" in capitals, is game data however
// short it is and wherever its directory would lie.
TEST(ClaimOutputFile, RefusesWhatBeginsAsAWadFile)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool refused;
    };
    const Case cases[] = {
        {"the four letters alone", "IWAD", true},
        {"a PWAD whose directory lies past its end", std::string("PWAD\x05\0\0\0\xff\xff\0\0", 12),
         true},
        {"three of the four letters", "IWA", false},
        {"in small letters", "pwad and more", false},
        {"the letters one byte in", " IWAD", false},
        {"an empty file", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const Status claimed = claimHeld(folder, c.bytes);
        EXPECT_EQ(claimed.reason(), c.refused ? "it is a WAD file" : "");
        EXPECT_EQ(folder.read("out"), c.refused ? c.bytes : "");
    }
}

// The claim judges the file held since the start, not whatever the name leads to by then: a
// WAD renamed away while the program waited keeps its bytes, and the file now under the name
// is not touched either.
TEST(ClaimOutputFile, JudgesTheHeldFileNotTheName)
{
    TempFolder folder;
    const std::string pwad("PWAD\0\0\0\0\x0c\0\0\0", 12);
    folder.write("mod.wav", pwad);
    int held = -1;
    ASSERT_TRUE(checkOutputFile(folder.file("mod.wav"), false, held).ok());
    ASSERT_EQ(rename(folder.file("mod.wav").c_str(), folder.file("mod.wad").c_str()), 0);
    folder.write("mod.wav", "a recording");
    int fd = -1;
    EXPECT_EQ(claimOutputFile(folder.file("mod.wav"), held, OutputGuard{}, fd).reason(),
              "it is a WAD file");
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(folder.read("mod.wad"), pwad);
    EXPECT_EQ(folder.read("mod.wav"), "a recording");
}

// A file held for writing only cannot be shown not to be game data.
TEST(ClaimOutputFile, RefusesAFileItCannotRead)
{
    TempFolder folder;
    folder.write("out", "an earlier recording");
    const int held = open(folder.file("out").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    int fd = -1;
    EXPECT_EQ(claimOutputFile(folder.file("out"), held, OutputGuard{}, fd).reason(),
              "it cannot be read to tell whether it is a WAD file");
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(folder.read("out"), "an earlier recording");
}
