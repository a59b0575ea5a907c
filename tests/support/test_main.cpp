// The test binary's entry: every test starts on the machine's own platform, as the program
// does; a test that wants doubles installs them for its own run (test_platform.h).

#include <gtest/gtest.h>

#include "support/test_platform.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    installMachinePlatform();
    return RUN_ALL_TESTS();
}
