#include "services/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "services/error_trap.h"

namespace {

TEST(Conversions, RoundHalvesToEven)
{
    EXPECT_EQ(toInt32(9.5L), 10);
    EXPECT_EQ(toInt32(10.5L), 10);
    EXPECT_EQ(toInt32(-2.5L), -2);
    EXPECT_EQ(toInt16(16.5L), 16);
    EXPECT_EQ(toInt16(17.5L), 18);
    EXPECT_EQ(toInt16(16.4L), 16);
}

TEST(Conversions, ExactSumIsRoundedOnce)
{
    // 5943.5 and 5944.5 both go to 5944: the sum is not rounded to a real first.
    EXPECT_EQ(toInt32(Working{1.0f} + 5942.5f), 5944);
    EXPECT_EQ(toInt32(Working{2.0f} + 5942.5f), 5944);
    // A large origin plus a fractional counter keeps the fraction.
    float origin = 16777216.0f;
    float counter = 11.5f;
    EXPECT_EQ(toInt32(Working{origin} + counter), 16777228);
}

TEST(Conversions, RealArgumentsRoundLikeTheWidePath)
{
    // Single-precision arguments take a shorter road; it must land where the 64-bit one does.
    const float values[] = {16.4f, 16.5f, 17.5f, -16.5f, -17.5f, 0.5f, -0.5f, 1.5f,
                            32766.5f, 32767.4f, -32768.4f, 255.49998f, 0.49999997f};
    for (float v : values)
        EXPECT_EQ(toInt16(v), toInt16(Working{v})) << v;
    EXPECT_THROW(toInt16(32767.5f), ErrorTrap);
    EXPECT_THROW(toInt16(-32768.6f), ErrorTrap);
    EXPECT_THROW(toInt16(1e30f), ErrorTrap);
}

TEST(Conversions, SumToInt32IsTheExactSumRoundedOnce)
{
    struct Case {
        float a, b;
        std::int32_t rounded;
    };
    const Case cases[] = {
        {1, 5942.5f, 5944},
        {2, 5942.5f, 5944},
        {0, 9.5f, 10},
        {0, 10.5f, 10},
        {4294967040.0f / 2, 11.5f, 2147483532},
        // A sum no double holds: 2^30 plus a real with bits far below the units.
        {1073741824.0f, 0.5f + 1.0f / (1 << 24), 1073741825},
        {1073741824.0f, 0.5f, 1073741824},
        {-3, 0.5f, -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sumToInt32(c.a, c.b), c.rounded) << c.a << " + " << c.b;
        EXPECT_EQ(sumToInt32(c.a, c.b), toInt32(Working{c.a} + c.b)) << c.a << " + " << c.b;
    }
    EXPECT_THROW(sumToInt32(2147483648.0f, 0), ErrorTrap);
    EXPECT_THROW(sumToInt32(2147483520.0f, 127.5f), ErrorTrap);
}

TEST(Conversions, RangesAndPorts)
{
    EXPECT_THROW(toInt16(40000), ErrorTrap);
    EXPECT_THROW(toInt16(32767.5L), ErrorTrap); // rounds to 32768
    EXPECT_EQ(toInt16(-32768), -32768);
    EXPECT_THROW(toInt32(2147483648.0L), ErrorTrap);
    EXPECT_EQ(toInt32(2147483647.0L), 2147483647);
    EXPECT_EQ(toPortNumber(40000), 40000);
    EXPECT_EQ(toPortNumber(-1), 65535);
    EXPECT_EQ(toPortNumber(0x22C), 0x22C);
    EXPECT_THROW(toPortNumber(65536), ErrorTrap);
    EXPECT_THROW(toPortNumber(-32769), ErrorTrap);
    EXPECT_EQ(roundDown(1.5f), 1.0f);
    EXPECT_EQ(roundDown(4096.0f), 4096.0f);
    EXPECT_EQ(roundDown(-0.5f), -1.0f);
}

TEST(Conversions, RealsRoundHalvesToEven)
{
    EXPECT_EQ(toReal(16777217.0L), 16777216.0f);
    EXPECT_EQ(toReal(16777219.0L), 16777220.0f);
    EXPECT_EQ(toReal(Working{9.0f} + 2.2f), 11.2f);
}

struct NumberCase {
    const char* text;
    float value;
    std::size_t length;
    NumberFault fault = NumberFault::none;
};

TEST(ReadNumber, ValueLengthAndFault)
{
    const NumberCase cases[] = {
        NumberCase{"12", 12, 2}, NumberCase{" 12", 12, 3}, NumberCase{"1 2", 12, 3},
        NumberCase{"1\t5", 15, 3}, NumberCase{"\n7", 7, 2}, NumberCase{"+7", 7, 2},
        NumberCase{"- 5", -5, 3}, NumberCase{"&H9", 9, 3}, NumberCase{"&hff", 255, 4},
        NumberCase{"&O17", 15, 4}, NumberCase{"&17", 15, 3}, NumberCase{"&19", 1, 2},
        NumberCase{"&H", 0, 2}, NumberCase{"& H9", 0, 1}, NumberCase{"1E2", 100, 3},
        NumberCase{"1e2", 100, 3}, NumberCase{"1D2", 100, 3}, NumberCase{"2.5E-1", 0.25f, 6},
        NumberCase{"1 E 2", 100, 5}, NumberCase{"1E", 1, 2}, NumberCase{"X", 0, 0},
        NumberCase{"", 0, 0}, NumberCase{".", 0, 1}, NumberCase{".5", 0.5f, 2},
        NumberCase{"1.5", 1.5f, 3}, NumberCase{"1.2.3", 1.2f, 3}, NumberCase{"E5", 0, 0},
        NumberCase{"107", 107, 3}, NumberCase{"1070", 1070, 4}, NumberCase{"5%", 5, 2},
        NumberCase{"5!", 5, 2}, NumberCase{"5#", 5, 2}, NumberCase{"#", 0, 1},
        NumberCase{"!", 0, 1}, NumberCase{"5&", 5, 2}, NumberCase{"&H9%", 9, 4},
        NumberCase{"-32768%", -32768, 7}, NumberCase{"2.2", 2.2f, 3},
        NumberCase{"0.1", 0.1f, 3}, NumberCase{"16777217", 16777216, 8},
        NumberCase{"1E-50", 0, 5}, NumberCase{"5x", 5, 1},
        NumberCase{"%", 0, 0, NumberFault::typeMismatch},
        NumberCase{"+%", 0, 0, NumberFault::typeMismatch},
        NumberCase{"&%", 0, 0, NumberFault::typeMismatch},
        NumberCase{"1.&", 0, 0, NumberFault::typeMismatch},
        NumberCase{"1.5%", 0, 0, NumberFault::typeMismatch},
        NumberCase{"1E2%", 0, 0, NumberFault::typeMismatch},
        NumberCase{"32768%", 0, 0, NumberFault::typeMismatch},
        NumberCase{"&HFFFF%", 0, 0, NumberFault::typeMismatch},
        NumberCase{"1E39", 0, 0, NumberFault::overflow},
        NumberCase{"-1E39", 0, 0, NumberFault::overflow},
        NumberCase{"1E400", 0, 0, NumberFault::overflow},
        NumberCase{"&HFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF", 0, 0, NumberFault::overflow},
        // 2^128 - 2^103 - 2^74 - 1: its nearest double is just below the largest real's
        // rounding edge, so it reads as that real; rounding digit by digit overflowed.
        NumberCase{"&HFFFFFF7FFFFFFBFFFFFFFFFFFFFFFFFF", 3.40282347e38f, 34},
        NumberCase{"&O777", 511, 5}, NumberCase{"&H10000000000000001", 18446744073709551616.0f, 19},
    };
    for (const NumberCase& c : cases) {
        NumberScan scan = scanNumber(c.text);
        EXPECT_EQ(scan.fault, c.fault) << '"' << c.text << '"';
        if (c.fault == NumberFault::none) {
            EXPECT_EQ(scan.value, c.value) << '"' << c.text << '"';
            EXPECT_EQ(scan.length, c.length) << '"' << c.text << '"';
        }
    }
}

TEST(ReadNumberTrap, FaultsGoToTheTrap)
{
    EXPECT_THROW(readNumber("%"), ErrorTrap);
    EXPECT_THROW(readNumber("1E39"), ErrorTrap);
    EXPECT_EQ(readNumber("1 5"), 15.0f);
    std::string long_digits(300, '9');
    EXPECT_THROW(readNumber(long_digits), ErrorTrap);
}

} // namespace
