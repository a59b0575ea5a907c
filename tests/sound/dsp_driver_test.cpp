/*
 * Checks the exact port traffic of resetDsp and writeDsp. The fixture installs a recording port as
 * the platform's card, so reads and writes land in one ordered list that the tests compare. The
 * last test does without the fixture and installs a SoundOutput with nothing chosen.
 */
#include "sound/dsp_driver.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/card/sound_output.h"
#include "services/error_trap.h"
#include "support/card_ports.h"
#include "support/recording_port.h"
#include "support/test_platform.h"

namespace {

class DspDriver : public testing::Test {
protected:
    // Declared before installed_, which takes its address: members are built in this order and
    // destroyed in reverse.
    RecordingPort port_;
    ScopedPlatform installed_{{.card = &port_}};
};

TEST_F(DspDriver, ResetIsThreeWritesAndTwentyReads)
{
    resetDsp();
    std::vector<PortAccess> expected{outAccess(kResetPort, 1)};
    expected.insert(expected.end(), 10, inAccess(kResetPort));
    expected.push_back(outAccess(kResetPort, 0));
    expected.insert(expected.end(), 10, inAccess(kReadDataPort));
    expected.push_back(outAccess(kWritePort, 0xD1));
    EXPECT_EQ(port_.accesses, expected);
}

TEST_F(DspDriver, WritesTheLowByteOfTheRoundedValue)
{
    struct Case {
        float value;
        std::uint8_t byte;
    };
    // Ties go to the even number, then the low byte is sent: 16.5 gives 16, 17.5 gives 18 (0x12),
    // and 300 is 0x12C, so 0x2C goes out.
    const Case cases[] = {{16, 0x10},    {0, 0x00},   {255, 0xFF}, {16.4f, 0x10}, {16.5f, 0x10},
                          {17.5f, 0x12}, {300, 0x2C}, {-1, 0xFF},  {32767, 0xFF}};
    for (const Case& c : cases) {
        port_.accesses.clear();
        writeDsp(c.value);
        EXPECT_EQ(port_.accesses, std::vector<PortAccess>{outAccess(kWritePort, c.byte)})
            << c.value;
    }
}

TEST_F(DspDriver, ValueOutsideSixteenBitsGoesToTheTrap)
{
    EXPECT_THROW(writeDsp(40000), ErrorTrap);
    // This tie rounds to the even 32768, one past the largest signed 16-bit value.
    EXPECT_THROW(writeDsp(32767.5f), ErrorTrap);
    EXPECT_TRUE(port_.accesses.empty());
}

TEST(DspDriverWithoutCard, ReturnsNormally)
{
    // Nothing behind the ports: reads give 0xFF, writes vanish, nothing waits.
    SoundOutput nothing_chosen;
    ScopedPlatform installed({.card = &nothing_chosen});
    EXPECT_NO_THROW(resetDsp());
    EXPECT_NO_THROW(writeDsp(0x10));
}

} // namespace
