/*
 * Checks number reading at two levels. scanNumber reports a value, the length it used and a fault
 * without throwing, so a table can pin down all three; readNumber turns a fault into an ErrorTrap,
 * whose text is then compared word for word. Text that starts no number is no fault to the scan:
 * "X" gives 0 with length 0.
 */
#include "services/number_reading.h"

#include <gtest/gtest.h>

#include <string>

#include "services/error_trap.h"

namespace {

struct NumberCase {
    const char* text;
    float value;
    // Characters used up, counting skipped blanks, the sign, the prefix and a closing mark: " 12"
    // gives 3 and "&H9%" gives 4. Reading stops before the first character that does not fit, so
    // "&19" takes the octal 1 and gives 2.
    std::size_t length;
    NumberFault fault = NumberFault::none;
};

TEST(ReadNumber, ValueLengthAndFault)
{
    // The sign counts before the range of % is checked: "-32768%" passes and "32768%" does not.
    // Hexadecimal is not wrapped to a negative either, so "&HFFFF%" is 65535 and a mismatch. Too
    // small a number is no fault, as "1E-50" reads as 0, while "16777217" lies halfway between two
    // floats and goes to the even one, 16777216.
    const NumberCase cases[] = {
        NumberCase{"12", 12, 2},
        NumberCase{" 12", 12, 3},
        NumberCase{"1 2", 12, 3},
        NumberCase{"1\t5", 15, 3},
        NumberCase{"\n7", 7, 2},
        NumberCase{"+7", 7, 2},
        NumberCase{"- 5", -5, 3},
        NumberCase{"&H9", 9, 3},
        NumberCase{"&hff", 255, 4},
        NumberCase{"&O17", 15, 4},
        NumberCase{"&17", 15, 3},
        NumberCase{"&19", 1, 2},
        NumberCase{"&H", 0, 2},
        NumberCase{"& H9", 0, 1},
        NumberCase{"1E2", 100, 3},
        NumberCase{"1e2", 100, 3},
        NumberCase{"1D2", 100, 3},
        NumberCase{"2.5E-1", 0.25f, 6},
        NumberCase{"1 E 2", 100, 5},
        NumberCase{"1E", 1, 2},
        NumberCase{"X", 0, 0},
        NumberCase{"", 0, 0},
        NumberCase{".", 0, 1},
        NumberCase{".5", 0.5f, 2},
        NumberCase{"1.5", 1.5f, 3},
        NumberCase{"1.2.3", 1.2f, 3},
        NumberCase{"E5", 0, 0},
        NumberCase{"107", 107, 3},
        NumberCase{"1070", 1070, 4},
        NumberCase{"5%", 5, 2},
        NumberCase{"5!", 5, 2},
        NumberCase{"5#", 5, 2},
        NumberCase{"#", 0, 1},
        NumberCase{"!", 0, 1},
        NumberCase{"5&", 5, 2},
        NumberCase{"&H9%", 9, 4},
        NumberCase{"-32768%", -32768, 7},
        NumberCase{"32767%", 32767, 6},
        NumberCase{"2.2", 2.2f, 3},
        NumberCase{"0.1", 0.1f, 3},
        NumberCase{"16777217", 16777216, 8},
        NumberCase{"1E-50", 0, 5},
        NumberCase{"5x", 5, 1},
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
        // The same number in octal, its digits regrouped into hexadecimal ones.
        NumberCase{"&O3777777757777777773777777777777777777777777", 3.40282347e38f, 45},
        NumberCase{"&O777", 511, 5},
        NumberCase{"&H10000000000000001", 18446744073709551616.0f, 19},
        NumberCase{"&O12345", 5349, 7},
        NumberCase{"&7654321", 2054353, 8},
    };
    for (const NumberCase& c : cases) {
        NumberScan scan = scanNumber(c.text);
        EXPECT_EQ(scan.fault, c.fault) << '"' << c.text << '"';
        // The zeros in the rows with a fault are only fillers: value and length are compared just
        // where the scan succeeds.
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
    // Nearly 1E300, which a double still holds but a float, ending near 3.4E38, does not; a check
    // against the double's range alone would let it through.
    std::string long_digits(300, '9');
    EXPECT_THROW(readNumber(long_digits), ErrorTrap);
}

// The trap's line says what was read and what the mark asks for.
TEST(ReadNumberTrap, EachFaultSaysWhatWasRead)
{
    struct Case {
        const char* text;
        const char* why;
    };
    // The range from -32768 to 32767 is named for the mark % only; the text for & asks for a whole
    // number without giving limits.
    const Case cases[] = {
        {"1E39", "overflow: the number in \"1E39\" lies beyond the range of a real"},
        {"%", "type mismatch: the number in \"%\" ends in the mark %, which takes only a whole "
              "number from "
              "-32768 to 32767 written without a decimal point or an exponent"},
        {"32768%", "type mismatch: the number in \"32768%\" ends in the mark %, which takes only a "
                   "whole number "
                   "from -32768 to 32767 written without a decimal point or an exponent"},
        {"1.&",
         "type mismatch: the number in \"1.&\" ends in the mark &, which takes only a whole number "
         "written without a decimal point or an exponent"},
    };
    for (const Case& c : cases) {
        try {
            readNumber(c.text);
            // The text is compared only in the handler, so without this line a call that returned
            // normally would pass unnoticed.
            ADD_FAILURE() << c.text << " read without a fault";
        } catch (const ErrorTrap& trap) {
            EXPECT_STREQ(trap.what(), c.why);
        }
    }
}

} // namespace
