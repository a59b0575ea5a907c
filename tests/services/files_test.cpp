#include "services/files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

#include "platform/claim/output_file.h"
#include "platform/platform.h"
#include "platform/status.h"
#include "services/error_trap.h"
#include "support/memory_file_system.h"
#include "support/temp_folder.h"
#include "support/test_platform.h"

// The data file is protected from the start, before any file has been opened: an output of
// its name is refused and not created.
TEST(GuardDataFile, TheDataFileIsNoOutputBeforeAnyFileOpens)
{
    TempFolder folder;
    ASSERT_EQ(mkdir(folder.file("sub").c_str(), 0755), 0);
    guardDataFile({"IWAD"}, "a WAD file");
    const std::string path = folder.file("sub/Doom2.wad");
    ClaimedFile file;
    const Status claimed = claimOutputFile(path, -1, platform().guard, file);
    EXPECT_EQ(claimed.reason(), "it is DOOM2.WAD");
    EXPECT_EQ(file.fd, -1);
    EXPECT_FALSE(folder.exists("sub/Doom2.wad"));
}

// A call the files refuse says which number, file and value, in the trap's line.
TEST(FilesTrap, SaysWhichFileAndValue)
{
    TempFolder folder;
    folder.write("a.raw", "12345678");
    ASSERT_TRUE(openForReading(folder.file("a.raw"), InputFile));
    const std::string quoted = "\"" + folder.file("a.raw") + "\"";
    struct Case {
        std::function<void()> call;
        std::string why;
    };
    const Case cases[] = {
        {[] { seekTo(InputFile, 0); },
         "bad file position: 0 in " + quoted + ", where positions start at 1"},
        {[] { readBytes(InputFile, 40000); },
         "bad read count: 40000 bytes of " + quoted + ", where one read moves 0 to 32767"},
        {[] { fileLength(OutputFile); }, "bad file number: no file is open as 2"},
        {[] { readBytes(16, 1); }, "bad file number: 16 lies outside 1 to 15"},
        {[&folder] { openForReading(folder.file("a.raw"), InputFile); },
         "file already open: " + quoted + " is open as 1"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "not refused: " << c.why;
        } catch (const ErrorTrap& trap) {
            EXPECT_EQ(trap.what(), c.why);
        }
    }
    closeAll();
}

// The numbered files belong to the installed platform: a platform installed over another
// finds every number free, and the first finds its own files again when it comes back.
TEST(NumberedFiles, EachPlatformHasItsOwnHandleTable)
{
    MemoryFileSystem outer_files;
    outer_files.place("outer.raw", "outer bytes");
    ScopedPlatform outer({.files = &outer_files});
    ASSERT_TRUE(openForReading("outer.raw", InputFile));
    {
        MemoryFileSystem inner_files;
        inner_files.place("inner.raw", "inner bytes");
        ScopedPlatform inner({.files = &inner_files});
        ASSERT_TRUE(openForReading("inner.raw", InputFile));
        EXPECT_EQ(readBytes(InputFile, 5), "inner");
        closeAll();
        EXPECT_EQ(inner_files.openHandles(), 0);
    }
    EXPECT_EQ(openFileName(InputFile), "outer.raw");
    EXPECT_EQ(readBytes(InputFile, 5), "outer");
    closeAll();
    EXPECT_EQ(outer_files.openHandles(), 0);
}
