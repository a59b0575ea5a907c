/*
 * Pins down the text helpers at their edges: places count from 1, and 0 means not found. A piece
 * that runs past the end is shortened, down to the empty text, while place 0 or a negative length
 * is refused with an ErrorTrap. The first three tests check results and that a trap is thrown; the
 * last checks the wording each refusal carries.
 */
#include "services/text.h"

#include <gtest/gtest.h>

#include <functional>

#include "services/error_trap.h"

namespace {

TEST(FindText, LeftmostOneBasedOrZero)
{
    EXPECT_EQ(findText("-P5 -P7", "-P"), 1);
    EXPECT_EQ(findText("X-LY", "-L"), 2);
    EXPECT_EQ(findText("", "-L"), 0);
    EXPECT_EQ(findText("-", "-L"), 0);
    EXPECT_EQ(findText("/L", "-L"), 0);
    EXPECT_EQ(findText("AB", "AB"), 1);
    // The explicit length 3 keeps the leading zero byte, which would otherwise end the text; the
    // search must pass over it and find -L at place 2.
    EXPECT_EQ(findText(std::string("\0-L", 3), "-L"), 2);
}

TEST(TextPieces, EdgesAndFailures)
{
    EXPECT_EQ(textPiece("-P12", 3, 3), "12");
    EXPECT_EQ(textPiece("-P", 3, 3), "");
    EXPECT_EQ(textPiece("-P", 9, 3), "");
    EXPECT_EQ(textPiece("abc", 1, 0), "");
    EXPECT_THROW(textPiece("abc", 0, 1), ErrorTrap);
    EXPECT_THROW(textPiece("abc", 1, -1), ErrorTrap);
    EXPECT_EQ(leftText("abcdef", 4), "abcd");
    EXPECT_EQ(leftText("ab", 4), "ab");
    EXPECT_EQ(leftText("ab", 0), "");
    EXPECT_EQ(rightText("abcdef", 4), "cdef");
    EXPECT_EQ(rightText("abc", 4), "abc");
    EXPECT_EQ(rightText("abc", 0), "");
    EXPECT_THROW(leftText("ab", -1), ErrorTrap);
    EXPECT_THROW(rightText("ab", -1), ErrorTrap);
}

TEST(ByteValueAndCase, Edges)
{
    // Byte 0xFF must come back as 255, not the -1 a signed char would give.
    EXPECT_EQ(byteValue("\xff"), 255);
    EXPECT_EQ(byteValue(std::string(1, '\0')), 0);
    EXPECT_THROW(byteValue(""), ErrorTrap);
    EXPECT_EQ(upperCase("-p5 x-ly \xe9z{"), "-P5 X-LY \xe9Z{");
}

// A refused argument is named in the trap's line.
TEST(TextTrap, SaysWhichArgumentWasRefused)
{
    struct Case {
        std::function<void()> call;
        const char* why;
    };
    const Case cases[] = {
        {[] { textPiece("abc", 0, 1); },
         "illegal function call: a piece of text from place 0, where places start at 1"},
        {[] { textPiece("abc", 1, -1); }, "illegal function call: a piece of text -1 bytes long"},
        {[] { leftText("ab", -1); }, "illegal function call: the leftmost -1 bytes of a text"},
        {[] { rightText("ab", -2); }, "illegal function call: the rightmost -2 bytes of a text"},
        {[] { byteValue(""); },
         "illegal function call: the value of the first byte of an empty text"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "not refused: " << c.why;
        } catch (const ErrorTrap& trap) {
            EXPECT_STREQ(trap.what(), c.why);
        }
    }
}

} // namespace
