// Runs as nobody go ahead wherever the build lies, or say why they cannot.

#include "support/as_nobody.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/messages.h"
#include "support/numbered_bytes.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

// The program in a folder only root may enter, as in a checkout under root's home (mode 700):
// the run as nobody still reaches it, and the permission bits count for it.
TEST(AsNobody, RunsAProgramInAFolderOnlyRootMayEnter)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root runs a program as nobody; this user's runs are its own";
    TempFolder private_build;
    ASSERT_EQ(chmod(private_build.path().c_str(), 0700), 0);
    const std::string program = private_build.file("klaxmoor");
    std::filesystem::copy_file(klaxmoorBinary(), program);
    TempFolder folder(TempFolder::shared);
    folder.write("secret.raw", numberedBytes(100));
    ASSERT_EQ(chmod(folder.file("secret.raw").c_str(), 0), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    if (!nobodyCanRunIn(folder.path()))
        return;
    const RunResult run = runProgram(program, {"-R"},
                                     {.folder = folder.path(),
                                      .input = "secret.raw\n1\n",
                                      .env = {{"KLAXMOOR_DSP", "none"}},
                                      .unprivileged = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kPrompts + kTrapMessage);
    EXPECT_EQ(run.err, "klaxmoor: cannot open \"secret.raw\": Permission denied\n");
}

// A folder nobody may not enter is named, with the system's reason.
TEST(AsNobody, SaysWhyItCannotEnterAFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root runs a program as nobody; this user's runs are its own";
    TempFolder folder(TempFolder::shared);
    ASSERT_EQ(chmod(folder.path().c_str(), 0711), 0);
    if (!nobodyCanRunIn(folder.path()))
        return;
    ASSERT_EQ(chmod(folder.path().c_str(), 0700), 0);
    EXPECT_EQ(whyNobodyCannotRunIn(folder.path()),
              "nobody cannot enter " + folder.path() + ": Permission denied");
}
