#include "services/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "platform/files/output_file.h"
#include "platform/status.h"
#include "support/temp_folder.h"

// The data file is protected from the start, before any file has been opened: an output of
// its name is refused and not created.
TEST(GuardDataFile, TheDataFileIsNoOutputBeforeAnyFileOpens)
{
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0755), 0);
    guardDataFile();
    const std::string path = folder.file("sub/Doom2.wad");
    int fd = -1;
    const Status claimed = claimOutputFile(path, -1, fd);
    EXPECT_EQ(claimed.reason(), "it is DOOM2.WAD");
    EXPECT_EQ(fd, -1);
    EXPECT_FALSE(folder.exists("sub/Doom2.wad"));
}
