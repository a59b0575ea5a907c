#include "platform/claim/output_guard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files/file_system.h"
#include "support/temp_folder.h"
#include "support/wad_guard.h"

namespace {

// The identity of the file at path, through a descriptor closed again at once.
FileIdentity identityOf(const std::string& path)
{
    FileIdentity identity;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path;
    EXPECT_TRUE(fileIdentity(fd, identity).ok());
    close(fd);
    return identity;
}

TEST(OutputGuard, RefusesTheDataFilesNameInAnyCaseAndFolderOnly)
{
    struct Case {
        const char* dataFile;
        const char* path;
        const char* reason;
    };
    const Case cases[] = {
        {"doom2.wad", "DOOM2.WAD", "it is DOOM2.WAD"},
        {"doom2.wad", "/far/away/Doom2.Wad", "it is DOOM2.WAD"},
        {"game.dat", "sub/GAME.dat", "it is GAME.DAT"},
        {"doom2.wad", "doom2.wad.wav", ""},
        {"doom2.wad", "oom2.wad", ""},
        {"doom2.wad", "doom2.wad/", ""},
        // Told nothing, the guard refuses no name.
        {"", "DOOM2.WAD", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dataFile) + " " + c.path);
        OutputGuard guard;
        guard.protectGameData(GameData{c.dataFile, {}, "a WAD file"});
        EXPECT_EQ(guard.checkName(c.path).reason(), c.reason);
    }
}

// The files being read are known by the identity they had when opened: the guard holds no
// descriptor to look at again, so a file whose reading descriptor is gone stays protected
// until the services say otherwise.
TEST(OutputGuard, KnowsTheFilesBeingReadByIdentity)
{
    TempFolder folder;
    folder.write("played.raw", "sound");
    folder.write("other.raw", "more");
    LinuxFileSystem disk;
    OutputGuard guard = wadGuard();
    guard.protectReading({identityOf(folder.file("played.raw"))});
    const int same = open(folder.file("played.raw").c_str(), O_RDWR | O_CLOEXEC);
    const int other = open(folder.file("other.raw").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(same, 0);
    ASSERT_GE(other, 0);
    EXPECT_EQ(guard.checkHeld(disk, same, folder.file("played.raw"), false).reason(),
              "it is the file being played");
    EXPECT_TRUE(guard.checkHeld(disk, other, folder.file("other.raw"), false).ok());
    guard.protectReading({});
    EXPECT_TRUE(guard.checkHeld(disk, same, folder.file("played.raw"), false).ok());
    close(same);
    close(other);
}

// A file this run made is empty: only one that was there is looked at for a WAD's start.
TEST(OutputGuard, LooksForAWadsStartOnlyInAFileThatWasThere)
{
    TempFolder folder;
    folder.write("out", "PWAD");
    const int fd = open(folder.file("out").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LinuxFileSystem disk;
    const OutputGuard guard = wadGuard();
    EXPECT_EQ(guard.checkHeld(disk, fd, folder.file("out"), false).reason(), "it is a WAD file");
    EXPECT_TRUE(guard.checkHeld(disk, fd, folder.file("out"), true).ok());
    close(fd);
}

} // namespace
