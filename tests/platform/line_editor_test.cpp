/*
 * Runs the program with -R on a pseudo-terminal, types keys at its two prompts and checks what it
 * sends back. The editing cases replay the output through shownRows, a small terminal model, and
 * compare the resulting screen with the rows wrapped computes from prompt and answer, so the
 * editor is free to choose how it redraws. The whole-session cases compare raw bytes instead. The
 * tests wait until the program is reading before they type, and wait for its end before they judge
 * the complete output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/pty_session.h"
#include "support/temp_folder.h"

namespace {

// The trailing space counts: the prompt is 25 characters, which leaves 55 of the 80 columns for
// the answer's first row. The wrapping cases are built around that 55.
constexpr char kNamePrompt[] = "Enter RAW Sound to play: ";
constexpr char kSpeedPrompt[] = "Enter play speed [2.2 is default]: ";
constexpr char kMissing[] = "The file entered does not exist. Be sure to include the extension.";

// Bytes sent to the program as keys. In the other direction ESC [ D and ESC [ C are cursor
// movements, and shownRows reads them as such.
constexpr char kLeft[] = "\x1b[D";
constexpr char kRight[] = "\x1b[C";
constexpr char kHome[] = "\x1b[H";
constexpr char kEnd[] = "\x1b[F";
constexpr char kDelete[] = "\x1b[3~";

constexpr std::size_t kColumns = 80; // the session's terminal

// The rows an 80-column terminal shows after these bytes, which must all be ones the
// editor and the prompts may send: text, BS, BEL, CR, LF, ESC [ n A/B/C/D, ESC [ K, ESC [ J.
// Like xterm, a character in the last column leaves the cursor there until the next one.
std::vector<std::string> shownRows(std::string_view bytes)
{
    // The cursor is row and column, both from 0 and unsigned, so each step back is clamped at 0
    // rather than wrapping round to a huge number.
    std::vector<std::string> rows(1);
    std::size_t row = 0;
    std::size_t column = 0;
    bool wrapPending = false;
    // Rows come into being when they are first touched, so moving the cursor down alone adds none.
    // The resize may move the strings, so a reference from an earlier call must not be kept across
    // a call for a later row.
    auto at = [&](std::size_t r) -> std::string& {
        if (rows.size() <= r)
            rows.resize(r + 1);
        return rows[r];
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t end = bytes.find_first_not_of("0123456789", i + 2);
            // Digits that run to the end of the bytes leave no final letter, and bytes[end] below
            // would read past the view.
            if (end == std::string_view::npos) {
                ADD_FAILURE() << "cut-off escape sequence";
                break;
            }
            std::string digits(bytes.substr(i + 2, end - i - 2));
            // A missing count means 1, so ESC [ D moves one column and ESC [ 12 D moves twelve.
            std::size_t n = digits.empty() ? 1 : std::stoul(digits);
            // A movement counts from the last column itself: after 80 characters the cursor is at
            // column 79, and ESC [ D takes it to 78.
            wrapPending = false;
            switch (bytes[end]) {
            case 'A':
                row -= std::min(n, row);
                break;
            case 'B':
                row += n;
                break;
            case 'C':
                column = std::min(kColumns - 1, column + n);
                break;
            case 'D':
                column -= std::min(n, column);
                break;
            case 'K':
                at(row).resize(std::min(at(row).size(), column));
                break;
            case 'J':
                // Erases from the cursor to the end of the screen: the rest of this row, then the
                // rows below it.
                at(row).resize(std::min(at(row).size(), column));
                rows.resize(row + 1);
                break;
            default:
                ADD_FAILURE() << "unexpected sequence ESC [" << digits << bytes[end];
            }
            // The loop's own increment then steps past the final letter.
            i = end;
        } else if (c == '\r') {
            column = 0;
            wrapPending = false;
        } else if (c == '\n') {
            // LF keeps the column, so the program has to send CR as well for the next text to
            // start at the left edge.
            ++row;
            wrapPending = false;
        } else if (c == '\b') {
            // BS stops at the left edge and does not climb to the row above, so going back over a
            // wrap takes ESC [ A and a move to the right.
            column -= column > 0 ? 1 : 0;
            wrapPending = false;
        } else if (c == '\a') {
        } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) {
            // The 81st character of a line lands here: the 80th left the cursor at column 79 with
            // the wrap pending, and only now does it go to column 0 of the next row.
            if (wrapPending) {
                ++row;
                column = 0;
                wrapPending = false;
            }
            std::string& line = at(row);
            // Writing to the right of the row's end fills the gap with spaces, as cells skipped by
            // cursor movement look on a screen.
            if (line.size() <= column)
                line.resize(column + 1, ' ');
            line[column] = c;
            if (column + 1 < kColumns)
                ++column;
            else
                wrapPending = true;
        } else {
            ADD_FAILURE() << "unexpected byte " << static_cast<int>(c);
        }
    }
    // The cursor's row counts even when nothing was written on it, so output ending in CR LF
    // yields a last empty row.
    at(row);
    return rows;
}

// The rows the prompt and its answer take: full rows, then the rest, on a row of its own
// even when empty (the cursor waits there).
std::vector<std::string> wrapped(const std::string& text)
{
    std::vector<std::string> rows;
    // The <= gives the empty last row: 80 characters make one full row and "", while 85 make rows
    // of 80 and 5.
    for (std::size_t at = 0; at <= text.size(); at += kColumns)
        rows.push_back(text.substr(at, kColumns));
    return rows;
}

// An arrow key is three bytes, so the string constructor that repeats a single char cannot serve.
std::string repeated(std::string_view key, int times)
{
    std::string keys;
    for (int i = 0; i < times; ++i)
        keys += key;
    return keys;
}

// The keys leave out the final Enter, which the test adds. The answer is both the text expected on
// screen and the name of the file created, and bells counts the BEL bytes in the whole session.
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
    // "\x7f" stays apart from a following "a" because a hex escape takes in every hex digit after
    // it. Cursor cases trace like this: "aXc" and two Lefts put the cursor on X, Delete removes
    // it, and "b" goes in its place to give "abc".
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
        // The answer wraps after 55 characters on its first row.
        {"insert on a wrapped line", std::string(60, 'b') + kHome + "a", "a" + std::string(60, 'b')},
        {"erase back over the wrap", std::string(60, 'b') + std::string(10, '\x7f'), std::string(50, 'b')},
        {"erase up to the wrap", std::string(56, 'b') + "\x7f", std::string(55, 'b')},
        {"move back over the wrap", std::string(60, 'b') + repeated(kLeft, 9) + "a" + kEnd + "c",
         std::string(51, 'b') + "a" + std::string(9, 'b') + "c"},
        {"delete pulls the next row back", std::string(56, 'b') + kHome + kDelete, std::string(55, 'b')},
        {"the answer fills its row", std::string(55, 'b'), std::string(55, 'b')},
        {"an insert fills the row", std::string(54, 'b') + kHome + "a", "a" + std::string(54, 'b')},
        {"three rows", std::string(200, 'b') + kHome + kRight + "a" + kEnd + "\x7f",
         "b" + std::string("a") + std::string(198, 'b')},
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
        // Reaching the speed prompt does not prove the name right, since a missing file is
        // reported only after the speed is answered. The search for kMissing below decides that.
        ASSERT_TRUE(session.waitFor(kSpeedPrompt));
        ASSERT_TRUE(session.waitUntilReading());
        session.type("\r");
        EXPECT_EQ(session.waitForEnd().status, 0);
        const std::string& shown = session.output();
        EXPECT_EQ(shown.find(kMissing), std::string::npos);
        std::vector<std::string> rows = shownRows(shown);
        std::vector<std::string> answerRows = wrapped(kNamePrompt + c.answer);
        ASSERT_GT(rows.size(), answerRows.size());
        // Only the rows of prompt and answer are compared here. With 55 letters they are a full
        // row and an empty one, so the speed prompt must stand on the third row.
        EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + answerRows.size()), answerRows);
        // Enter moved to the next line, where the next prompt stands.
        EXPECT_EQ(rows[answerRows.size()], kSpeedPrompt);
        // Bells leave no trace in shownRows, so they are counted in the raw output.
        EXPECT_EQ(std::count(shown.begin(), shown.end(), '\a'), c.bells);
    }
}

// Home puts the cursor back on the first of two rows before Ctrl+C, so the program must move below
// the second one first. Otherwise "*Break*" would overwrite the five letters that wrapped.
TEST(LineEditor, BreakStartsBelowAWrappedAnswer)
{
    PtySession session({"-R"});
    ASSERT_TRUE(session.waitUntilReading());
    session.type(std::string(60, 'b') + kHome + "\x03");
    ASSERT_TRUE(session.waitFor("Hit any key to return to system\r\n"));
    ASSERT_TRUE(session.waitUntilReading());
    session.type("k");
    EXPECT_EQ(session.waitForEnd().status, 0);
    std::vector<std::string> expected = wrapped(kNamePrompt + std::string(60, 'b'));
    expected.insert(expected.end(), {"*Break*", "Hit any key to return to system", ""});
    EXPECT_EQ(shownRows(session.output()), expected);
}

// Here shown is the exact byte stream, so a redraw that looks the same on screen but sends other
// bytes fails.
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
    // A rejected answer brings back the same prompt, so those cases need a further "\r" to finish.
    // 1E39 is beyond the largest single-precision number, about 3.4E38, and gives "Overflow"
    // before the redo.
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
        // The status is 0 for the breaks, Ctrl+D and the missing file too; those endings differ
        // only in what is shown.
        EXPECT_EQ(ending.status, 0) << "signal " << ending.signal;
        EXPECT_EQ(session.output(), c.shown);
        // However the session ended, the terminal must have the settings it started with.
        EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
    }
}

} // namespace
