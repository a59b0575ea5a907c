#include "platform/files/output_file.h"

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
    const char* dataFileName;      // as the services hand it over
    std::vector<const char*> files; // placed first, each holding its own name
    const char* hardLink = nullptr; // a second name for files[0]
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
        {.name = "the data file's name in another folder", .dataFileName = "doom2.wad",
         .claimed = "sub/Doom2.Wad", .reason = "it is DOOM2.WAD"},
        {.name = "any other data file's name, in capitals", .dataFileName = "game.dat",
         .claimed = "sub/GAME.DAT", .reason = "it is GAME.DAT"},
        {.name = "a name the services did not give is free", .dataFileName = "game.dat",
         .claimed = "sub/doom2.wad"},
        {.name = "another name for the data file here", .dataFileName = "game.dat",
         .files = {"Game.Dat"}, .hardLink = "rec.log", .claimed = "rec.log", .reason = "it is GAME.DAT"},
        {.name = "a file open for reading", .dataFileName = "doom2.wad", .files = {"DSPISTOL.RAW"},
         .input = "DSPISTOL.RAW", .claimed = "DSPISTOL.RAW", .reason = "it is the file being played"},
        {.name = "a file no longer listed as read", .dataFileName = "doom2.wad", .files = {"DSPISTOL.RAW"},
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
        const bool existed = pathExists(folder.file(c.claimed));
        const InFolder here(folder.path());
        std::vector<int> inputs;
        if (c.input != nullptr)
            inputs.push_back(open(c.input, O_RDONLY | O_CLOEXEC));
        protectFromOutput(c.dataFileName, inputs);

        int held = -1;
        ASSERT_TRUE(checkOutputFile(c.claimed, false, held).ok()) << "refused at start already";
        int fd = -1;
        const Status claimed = claimOutputFile(c.claimed, held, fd);
        EXPECT_EQ(claimed.reason(), c.reason);
        EXPECT_EQ(fd >= 0, claimed.ok());
        if (fd >= 0)
            close(fd);
        if (!claimed.ok()) {
            for (const char* file : c.files)
                EXPECT_EQ(folder.read(file), file) << "a refused claim changed " << file;
            EXPECT_EQ(pathExists(folder.file(c.claimed)), existed) << "a refused new file was left behind";
        }
        for (int input : inputs)
            close(input);
        protectFromOutput("", {});
    }
}
