#include "services/numbers.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

#include "services/error_trap.h"

namespace {

TEST(Conversions, RoundHalvesToEven)
{
    EXPECT_EQ(toInt32(9.5L), 10);
    EXPECT_EQ(toInt32(10.5L), 10);
    EXPECT_EQ(toInt32(-2.5L), -2);
    EXPECT_EQ(toInt16(16.5f), 16);
    EXPECT_EQ(toInt16(17.5f), 18);
    EXPECT_EQ(toInt16(16.4f), 16);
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

TEST(Conversions, ToInt16RoundsRealsToNearestEven)
{
    struct Case {
        float real;
        std::int16_t rounded;
    };
    const Case cases[] = {
        {16.4f, 16},
        {16.5f, 16},
        {17.5f, 18},
        {-16.5f, -16},
        {-17.5f, -18},
        {0.5f, 0},
        {-0.5f, 0},
        {1.5f, 2},
        {32766.5f, 32766},
        {32767.4f, 32767},
        {-32768.4f, -32768},
        // Just below a half: a rounding that adds 0.5 first would go up.
        {255.49998f, 255},
        {0.49999997f, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(toInt16(c.real), c.rounded) << c.real;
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
    // Sums no wider type here holds: a double, or a long double, rounds them onto a half,
    // and halves to even would then go the wrong way.
    const float tiny = std::ldexp(1.0f, -100);
    const Case beyond_wide[] = {
        {4194304.5f, tiny, 4194305},        {4194305.5f, -tiny, 4194305},
        {-4194304.5f, -tiny, -4194305},     {0.5f, tiny, 1},
        {3.5f, -std::ldexp(1.0f, -149), 3},
    };
    for (const Case& c : beyond_wide)
        EXPECT_EQ(sumToInt32(c.a, c.b), c.rounded) << c.a << " + " << c.b;
    EXPECT_THROW(sumToInt32(2147483648.0f, 0), ErrorTrap);
    EXPECT_THROW(sumToInt32(2147483520.0f, 127.5f), ErrorTrap);
}

TEST(Conversions, RangesAndPorts)
{
    EXPECT_THROW(toInt16(40000), ErrorTrap);
    EXPECT_THROW(toInt16(32767.5f), ErrorTrap); // rounds to 32768
    EXPECT_EQ(toInt16(-32768), -32768);
    EXPECT_THROW(toInt32(2147483648.0L), ErrorTrap);
    EXPECT_EQ(toInt32(2147483647.0L), 2147483647);
    EXPECT_EQ(toPortNumber(40000), 40000);
    EXPECT_EQ(toPortNumber(-1), 65535);
    EXPECT_EQ(toPortNumber(0x22C), 0x22C);
    EXPECT_EQ(toPortNumber(2.5L), 2);
    EXPECT_EQ(toPortNumber(-1.5L), 65534);
    EXPECT_THROW(toPortNumber(65536), ErrorTrap);
    EXPECT_THROW(toPortNumber(-32769), ErrorTrap);
    EXPECT_EQ(roundDown(1.5f), 1.0f);
    EXPECT_EQ(roundDown(4096.0f), 4096.0f);
    EXPECT_EQ(roundDown(-0.5f), -1.0f);
}

// The floor worked out without the maths library agrees with the library's, bit for bit, the
// sign of a zero and the edges of the whole numbers included.
TEST(Conversions, WholeBelowIsTheLibrarysFloor)
{
    const double cases[] = {
        0.0,
        -0.0,
        0.25,
        -0.25,
        0.5,
        -0.5,
        1.0,
        -1.0,
        1.5,
        -1.5,
        2.5,
        -2.5,
        7.999999999999999,
        -7.999999999999999,
        1e-310,
        -1e-310,
        4503599627370495.5,
        -4503599627370495.5,
        4503599627370496.0,
        -4503599627370497.0,
        9007199254740993.0,
        1e300,
        -1e300,
        9.2233720368547748e18,
        -9.2233720368547758e18,
        141968.0 / 4096.0,
        -141968.0 / 4096.0,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::max(),
    };
    for (const double x : cases) {
        SCOPED_TRACE(x);
        const double expected = std::floor(x);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(wholeBelow(x)),
                  std::bit_cast<std::uint64_t>(expected));
        const auto single = static_cast<float>(x);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(roundDown(single)),
                  std::bit_cast<std::uint32_t>(std::floor(single)));
    }
    EXPECT_TRUE(std::isnan(wholeBelow(std::numeric_limits<double>::quiet_NaN())));
}

TEST(Conversions, RealsRoundHalvesToEven)
{
    EXPECT_EQ(toReal(16777217.0L), 16777216.0f);
    EXPECT_EQ(toReal(16777219.0L), 16777220.0f);
    EXPECT_EQ(toReal(Working{9.0f} + 2.2f), 11.2f);
}

// A conversion out of range says which value and which range.
TEST(ConversionTrap, SaysTheValueAndTheRange)
{
    struct Case {
        const char* what;
        std::function<void()> convert;
        const char* why;
    };
    const Case cases[] = {
        {"toInt16", [] { toInt16(40000); },
         "overflow: 40000 lies outside the integers -32768 to 32767"},
        {"toInt32", [] { toInt32(2147483648.0L); },
         "overflow: 2147483648 lies outside the long integers -2147483648 to 2147483647"},
        // The exact sum, not a rounding of it.
        {"sumToInt32", [] { sumToInt32(2147483520.0f, 127.5f); },
         "overflow: 2147483647.5 lies outside the long integers -2147483648 to 2147483647"},
        {"toPortNumber", [] { toPortNumber(65536); },
         "overflow: 65536 lies outside the ports -32768 to 65535"},
    };
    for (const Case& c : cases) {
        try {
            c.convert();
            ADD_FAILURE() << c.what << " converted";
        } catch (const ErrorTrap& trap) {
            EXPECT_STREQ(trap.what(), c.why) << c.what;
        }
    }
}

} // namespace
