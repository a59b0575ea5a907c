// The test binary's entry: every test starts on the machine's own platform, as the program
// does; a test that wants doubles installs them for its own run (test_platform.h).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "support/test_platform.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Files and folders are made with the modes the cases count on, whatever umask the suite
    // was started with: a run as nobody reads what root placed.
    umask(022);
    installMachinePlatform();
    return RUN_ALL_TESTS();
}
