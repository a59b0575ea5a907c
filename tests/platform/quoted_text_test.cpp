#include "platform/quoted_text.h"

#include <gtest/gtest.h>

#include <string>

// A name shown in a message stays on one line and shows each control byte as it is: below
// the space and DEL as \xNN, everything else as it came, UTF-8 included.
TEST(QuotedText, EscapesEachControlByteAndNothingElse)
{
    struct Case {
        const char* name;
        std::string value;
        std::string shown;
    };
    const Case cases[] = {
        {"plain", "DSPISTOL.RAW", "\"DSPISTOL.RAW\""},
        {"empty", "", "\"\""},
        {"NUL, kept inside", std::string("a\0b", 3), "\"a\\x00b\""},
        {"line end and tab", "a\nb\tc", "\"a\\x0ab\\x09c\""},
        {"escape and the unit separator", "\x1b[0m\x1f", "\"\\x1b[0m\\x1f\""},
        {"DEL", "\x7f.wav", "\"\\x7f.wav\""},
        {"space and tilde are printable", " ~", "\" ~\""},
        {"bytes from 0x80 on are passed", "\xe6\x97\xa5\x80\xff", "\"\xe6\x97\xa5\x80\xff\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(quotedText(c.value), c.shown);
    }
}
