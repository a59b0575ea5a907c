#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/temp_folder.h"

namespace {

constexpr char kNamePrompt[] = "Enter RAW Sound to play: ";
constexpr char kSpeedPrompt[] = "Enter play speed [2.2 is default]: ";
constexpr char kMissing[] = "The file entered does not exist. Be sure to include the extension.";

constexpr char kLeft[] = "\x1b[D";
constexpr char kRight[] = "\x1b[C";
constexpr char kHome[] = "\x1b[H";
constexpr char kEnd[] = "\x1b[F";
constexpr char kDelete[] = "\x1b[3~";

// The row a terminal shows after these bytes, which must all be ones the editor may send:
// text, BS, BEL, CR, ESC [ n C, ESC [ n D, ESC [ K. Stops at the first LF.
std::string shownRow(std::string_view bytes)
{
    std::string row;
    std::size_t column = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\n')
            break;
        if (c == '\r') {
            column = 0;
        } else if (c == '\b') {
            column -= column > 0 ? 1 : 0;
        } else if (c == '\a') {
        } else if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t end = bytes.find_first_not_of("0123456789", i + 2);
            if (end == std::string_view::npos) {
                ADD_FAILURE() << "cut-off escape sequence";
                break;
            }
            std::string digits(bytes.substr(i + 2, end - i - 2));
            std::size_t n = digits.empty() ? 1 : std::stoul(digits);
            if (bytes[end] == 'C')
                column += n;
            else if (bytes[end] == 'D')
                column -= std::min(n, column);
            else if (bytes[end] == 'K' && digits.empty())
                row.resize(std::min(row.size(), column));
            else
                ADD_FAILURE() << "unexpected sequence ESC [" << digits << bytes[end];
            i = end;
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
            if (row.size() <= column)
                row.resize(column + 1, ' ');
            row[column++] = c;
        } else {
            ADD_FAILURE() << "unexpected byte " << static_cast<int>(c);
        }
    }
    return row;
}

struct EditCase {
    const char* what;
    std::string keys;
    std::string answer;
    int bells = 0;
};

// Each answer is made the name of the only sound file there, so the program gets past
// its "does not exist" exactly when the editor produced that text.
TEST(LineEditor, EditsTheAnswerAsShown)
{
    const std::string full(255, 'a');
    const EditCase cases[] = {
        {"typing", "abc", "abc"},
        {"insert and move", std::string("xyz") + kLeft + kLeft + "Q" + kEnd + "!", "xQyz!"},
        {"erase left of the cursor", std::string("xyz") + kLeft + kLeft + "\x7f" + "Q" + kEnd + "!", "Qyz!"},
        {"BS erases like DEL", "abd\bc", "abc"},
        {"erase at the start", std::string("bc") + kHome + "\x7f" + "a", "abc"},
        {"right at the end", std::string("ab") + kRight + "c", "abc"},
        {"left at the start", std::string("bc") + kHome + kLeft + "a", "abc"},
        {"left then right", std::string("ac") + kLeft + kLeft + kRight + "b", "abc"},
        {"Home CSI H", std::string("bc") + kHome + "a", "abc"},
        {"Home CSI 1~", "bc\x1b[1~a", "abc"},
        {"Home SS3 H", "bc\x1bOHa", "abc"},
        {"End CSI F", std::string("ab") + kHome + kEnd + "c", "abc"},
        {"End CSI 4~", std::string("ab") + kHome + "\x1b[4~c", "abc"},
        {"End SS3 F", std::string("ab") + kHome + "\x1bOFc", "abc"},
        {"Delete", std::string("abxc") + kLeft + kLeft + kDelete, "abc"},
        {"Delete at the end", std::string("abc") + kDelete, "abc"},
        {"Delete inside, then type", std::string("aXc") + kLeft + kLeft + kDelete + "b", "abc"},
        {"function keys do nothing", "a\x1b[15~\x1b[17~\x1b[24~\x1bOPb\x1b[2~c", "abc"},
        {"the 256th character rings", full + "b", full, 1},
        {"a full line refuses inserts too", full + kLeft + "b" + kHome + "c", full, 2},
        {"a full line takes one after an erase", full + "\x7f" + "b", std::string(254, 'a') + "b"},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.write(c.answer, "A");
        PtyOptions options;
        options.folder = folder.path();
        options.env["KLAXMOOR_DSP"] = "none";
        PtySession session({"-R"}, options);
        ASSERT_TRUE(session.waitUntilReading());
        session.type(c.keys + "\r");
        ASSERT_TRUE(session.waitFor(kSpeedPrompt));
        ASSERT_TRUE(session.waitUntilReading());
        session.type("\r");
        EXPECT_EQ(session.waitForEnd().status, 0);
        const std::string& shown = session.output();
        EXPECT_EQ(shown.find(kMissing), std::string::npos);
        EXPECT_EQ(shownRow(shown), kNamePrompt + c.answer);
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\a'), c.bells);
        // Enter moved to the next line, where the next prompt stands.
        EXPECT_NE(shown.find("\r\n" + std::string(kSpeedPrompt)), std::string::npos);
    }
}

struct PromptCase {
    const char* what;
    std::vector<std::string> keys; // typed in turn, each once the program waits for them
    std::string shown;
};

std::string row(std::string_view text)
{
    return std::string(text) + "\r\n";
}

// Whole sessions at the prompts, their every byte; x.raw and a,b are sound files there.
TEST(Prompts, OnTerminal)
{
    const std::string name = kNamePrompt;
    const std::string speed = kSpeedPrompt;
    const PromptCase cases[] = {
        {"a sound plays", {"x.raw\r", "3\r"}, row(name + "x.raw") + row(speed + "3")},
        {"empty name ends", {"\r"}, row(name) + row("")},
        {"Ctrl+C breaks after a key", {"ab\x03", "k"},
         row(name + "ab") + row("*Break*") + row("Hit any key to return to system")},
        {"Ctrl+C at the speed", {"x.raw\r", "\x03", "\x1b[A"},
         row(name + "x.raw") + row(speed) + row("*Break*") + row("Hit any key to return to system")},
        {"Ctrl+D on an empty name", {"\x04"}, row(name) + row("An error has occurred.") + row("")},
        {"Ctrl+D on an empty speed", {"x.raw\r", "\x04"},
         row(name + "x.raw") + row(speed) + row("An error has occurred.") + row("")},
        {"a comma redoes", {"a,b\r", "\r"}, row(name + "a,b") + row("Redo from start") + row(name) + row("")},
        {"quotes keep a comma", {"\"a,b\"\r", "\r"}, row(name + "\"a,b\"") + row(speed)},
        {"speed not a number", {"x.raw\r", "abc\r", "\r"},
         row(name + "x.raw") + row(speed + "abc") + row("Redo from start") + row(speed)},
        {"speed overflows", {"x.raw\r", "1E39\r", "\r"},
         row(name + "x.raw") + row(speed + "1E39") + row("Overflow") + row("Redo from start") + row(speed)},
        {"missing file", {"y.raw\r", "\r"}, row(name + "y.raw") + row(speed) + row(kMissing)},
    };
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.write("x.raw", "A");
        folder.write("a,b", "A");
        PtyOptions options;
        options.folder = folder.path();
        options.env["KLAXMOOR_DSP"] = "none";
        PtySession session({"-R"}, options);
        for (const std::string& keys : c.keys) {
            ASSERT_TRUE(session.waitUntilReading()) << session.output();
            session.type(keys);
        }
        PtyEnding ending = session.waitForEnd();
        EXPECT_EQ(ending.status, 0) << "signal " << ending.signal;
        EXPECT_EQ(session.output(), c.shown);
        EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
    }
}

} // namespace
