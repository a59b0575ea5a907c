// The prompts' line editor as a user meets it: whole sessions of the program on a
// pseudo-terminal, Ctrl+C below a wrapped answer, characters of a UTF-8 locale, the shell's
// erasing keys, and a window that changes its width.

#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/messages.h"
#include "support/pty_session.h"
#include "support/screen_model.h"
#include "support/temp_folder.h"

namespace {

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
        {"Ctrl+C breaks after a key",
         {"ab\x03", "k"},
         row(name + "ab") + row("*Break*") + row("Hit any key to return to system")},
        {"Ctrl+C at the speed",
         {"x.raw\r", "\x03", "\x1b[A"},
         row(name + "x.raw") + row(speed) + row("*Break*")
             + row("Hit any key to return to system")},
        {"Ctrl+D on an empty name",
         {"\x04"},
         row(name) + row(kInputEnds) + shownOnTerminal(kTrapMessage)},
        {"Ctrl+D on an empty speed",
         {"x.raw\r", "\x04"},
         row(name + "x.raw") + row(speed) + row(kInputEnds) + shownOnTerminal(kTrapMessage)},
        {"a comma redoes",
         {"a,b\r", "\r"},
         row(name + "a,b") + row("Redo from start") + row(name) + row("")},
        {"quotes keep a comma", {"\"a,b\"\r", "\r"}, row(name + "\"a,b\"") + row(speed)},
        {"speed not a number",
         {"x.raw\r", "abc\r", "\r"},
         row(name + "x.raw") + row(speed + "abc") + row("Redo from start") + row(speed)},
        {"speed overflows",
         {"x.raw\r", "1E39\r", "\r"},
         row(name + "x.raw") + row(speed + "1E39") + row("Overflow") + row("Redo from start")
             + row(speed)},
        {"missing file",
         {"y.raw\r", "\r"},
         row(name + "y.raw") + row(speed) + shownOnTerminal(kNoRawFileMessage)},
    };
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        folder.write("x.raw", "A");
        folder.write("a,b", "A");
        PtyOptions options = silentIn(folder.path());
        PtySession session({"-R"}, options);
        ASSERT_TRUE(session.typeInTurn(c.keys)) << session.output();
        PtyEnding ending = session.waitForEnd();
        EXPECT_EQ(ending.status, 0) << "signal " << ending.signal;
        EXPECT_EQ(session.output(), c.shown);
        EXPECT_TRUE(sameSettings(session.settings(), session.initialSettings()));
    }
}

struct CharacterCase {
    const char* what;
    const char* locale;
    std::string keys;
    std::string answer;            // the name that is opened
    std::vector<std::string> rows; // the rows of the prompt and its answer at the end
    int bells = 0;
};

std::string times(std::string_view text, int count)
{
    return repeated(text, count);
}

// Once the speed prompt waits, Enter takes the default; the session then ends well, the
// name before having named the sound file there.
testing::AssertionResult takesTheSpeedAndEnds(PtySession& session)
{
    if (!session.waitFor(kSpeedPrompt) || !session.waitUntilReading())
        return testing::AssertionFailure() << "no speed prompt waits: " << session.output();
    session.type("\r");
    const PtyEnding ending = session.waitForEnd();
    if (ending.status != 0)
        return testing::AssertionFailure()
               << "status " << ending.status << ", signal " << ending.signal;
    if (session.output().find(shownOnTerminal(kNoRawFileMessage)) != std::string::npos)
        return testing::AssertionFailure() << "the name was not found: " << session.output();
    return testing::AssertionSuccess();
}

// Types the case's keys at the name prompt of -R in a folder holding only its answer, then
// checks the rows the screen shows at Enter, the speed prompt after them, and the bells.
void typeAndCheck(const CharacterCase& c)
{
    SCOPED_TRACE(c.what);
    TempFolder folder;
    folder.write(c.answer, "A");
    PtyOptions options = silentIn(folder.path());
    options.env["LC_ALL"] = c.locale;
    PtySession session({"-R"}, options);
    ASSERT_TRUE(session.waitUntilReading());
    session.type(c.keys + "\r");
    ASSERT_TRUE(takesTheSpeedAndEnds(session));
    const std::string& shown = session.output();
    std::vector<std::string> rows = shownRows(shown, std::string_view(c.locale) != "C");
    ASSERT_GT(rows.size(), c.rows.size());
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + c.rows.size()), c.rows);
    EXPECT_EQ(rows[c.rows.size()], kSpeedPrompt);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\a'), c.bells);
}

// As above, the answer names the only sound file there; the screen is read as a UTF-8
// terminal reads it, so what it shows is compared with the name that was opened.
TEST(LineEditor, WholeCharactersInAUtf8Locale)
{
    const std::string name = kNamePrompt;
    const std::string wide = "\xe5\xad\x97"; // U+5B57, two columns
    const CharacterCase cases[] = {
        {"erase takes a whole character",
         "C.UTF-8",
         "A\xc3\xbc\x7f"
         "B.RAW",
         "AB.RAW",
         {name + "AB.RAW"}},
        {"a move steps over a whole character",
         "C.UTF-8",
         std::string("\xc3\xa9.RAW") + kHome + kRight + "X",
         "\xc3\xa9X.RAW",
         {name + "\xc3\xa9X.RAW"}},
        {"delete takes a whole character",
         "C.UTF-8",
         std::string("a\xc3\xa9z") + kLeft + kLeft + kDelete,
         "az",
         {name + "az"}},
        {"wide characters place the cursor by width",
         "C.UTF-8",
         wide + wide + kLeft + "x",
         wide + "x" + wide,
         {name + wide + "x" + wide}},
        {"a wide character that does not fit goes to the next row",
         "C.UTF-8",
         times(wide, 28) + kHome + "x",
         "x" + times(wide, 28),
         {name + "x" + times(wide, 27), wide}},
        {"an invalid byte is one character",
         "C.UTF-8",
         std::string("a\xff"
                     "c")
             + kLeft + kLeft + "\x7f" + "b",
         "b\xff"
         "c",
         {name
          + "b\xff"
            "c"}},
        {"a sequence cut short is a byte of its own",
         "C.UTF-8",
         "\xc3"
         "x",
         "\xc3"
         "x",
         {name
          + "\xc3"
            "x"}},
        {"a character that would cross 255 bytes rings", "C.UTF-8",
         std::string(254, 'a') + "\xc3\xa9" + "b", std::string(254, 'a') + "b",
         wrapped(name + std::string(254, 'a') + "b"), 1},
        {"in the C locale a byte is a character",
         "C",
         "A\xc3\xbc\x7f"
         "B.RAW",
         "A\xc3"
         "B.RAW",
         {name
          + "A\xc3"
            "B.RAW"}},
    };
    for (const CharacterCase& c : cases)
        typeAndCheck(c);
}

// The erasing keys of a shell's line, on the program's own prompt: what the screen shows at
// Enter is the name that is opened, the only sound file there.
TEST(LineEditor, ShellKeysEraseAsShown)
{
    const std::string name = kNamePrompt;
    const std::string wide = "\xe5\xad\x97"; // U+5B57, two columns
    const std::string ctrlU = "\x15";
    const std::string ctrlK = "\x0b";
    const std::string ctrlW = "\x17";
    const CharacterCase cases[] = {
        {"Ctrl+U erases up to the cursor",
         "C",
         "junkA.RAW" + repeated(kLeft, 5) + ctrlU,
         "A.RAW",
         {name + "A.RAW"}},
        {"Ctrl+U at the end erases all", "C", "wrong" + ctrlU + "A.RAW", "A.RAW", {name + "A.RAW"}},
        {"Ctrl+U at the start leaves the answer",
         "C",
         "A.RAW" + std::string(kHome) + ctrlU + kEnd + "!",
         "A.RAW!",
         {name + "A.RAW!"}},
        {"Ctrl+K erases from the cursor on",
         "C",
         "A.RAWjunk" + repeated(kLeft, 4) + ctrlK,
         "A.RAW",
         {name + "A.RAW"}},
        {"Ctrl+K at the end leaves the answer",
         "C",
         "A.RAW" + ctrlK + "!",
         "A.RAW!",
         {name + "A.RAW!"}},
        {"Ctrl+W erases the word before the cursor",
         "C",
         "old new" + ctrlW + "A.RAW",
         "old A.RAW",
         {name + "old A.RAW"}},
        {"Ctrl+W takes the blanks after the word",
         "C",
         "a bc  " + ctrlW + "A.RAW",
         "a A.RAW",
         {name + "a A.RAW"}},
        {"Ctrl+W inside a word erases its start",
         "C",
         "xyA.RAW" + repeated(kLeft, 5) + ctrlW,
         "A.RAW",
         {name + "A.RAW"}},
        {"Ctrl+W twice",
         "C",
         "one two three" + ctrlW + ctrlW + "A.RAW",
         "one A.RAW",
         {name + "one A.RAW"}},
        {"Ctrl+W at the start leaves the answer",
         "C",
         "A.RAW" + std::string(kHome) + ctrlW + kEnd + "!",
         "A.RAW!",
         {name + "A.RAW!"}},
        {"Ctrl+W over blanks alone erases them",
         "C",
         "   " + ctrlW + "A.RAW",
         "A.RAW",
         {name + "A.RAW"}},
        // The answer wraps after 55 characters on its first row.
        {"Ctrl+U draws a wrapped answer on one row",
         "C",
         std::string(60, 'b') + ctrlU + "A.RAW",
         "A.RAW",
         {name + "A.RAW"}},
        {"Ctrl+K pulls a wrapped answer back",
         "C",
         "A.RAW" + std::string(60, 'b') + kHome + repeated(kRight, 5) + ctrlK,
         "A.RAW",
         {name + "A.RAW"}},
        {"Ctrl+W across the wrap",
         "C",
         "A.RAW " + std::string(60, 'b') + ctrlW + "!",
         "A.RAW !",
         {name + "A.RAW !"}},
        {"a full answer takes keys again after Ctrl+K", "C",
         std::string(255, 'a') + repeated(kLeft, 5) + ctrlK + "bcdef" + "g",
         std::string(250, 'a') + "bcdef", wrapped(name + std::string(250, 'a') + "bcdef"), 1},
        {"Ctrl+W takes a word of whole characters",
         "C.UTF-8",
         "x \xc3\xa9" + wide + ctrlW + "A.RAW",
         "x A.RAW",
         {name + "x A.RAW"}},
        {"Ctrl+U erases wide characters",
         "C.UTF-8",
         times(wide, 30) + ctrlU + "A.RAW",
         "A.RAW",
         {name + "A.RAW"}},
        {"Ctrl+K takes the wide character that went to the next row",
         "C.UTF-8",
         "xy" + times(wide, 28) + kHome + repeated(kRight, 28) + ctrlK,
         "xy" + times(wide, 26),
         {name + "xy" + times(wide, 26)}},
    };
    for (const CharacterCase& c : cases)
        typeAndCheck(c);
}

// The window changes its width while an answer that wraps waits: the answer is drawn again
// for the new width, and editing goes on in it.
TEST(LineEditor, AWrappedAnswerIsDrawnAgainForANewWidth)
{
    // 60 characters after the prompt's 25: the answer wraps on 80 columns.
    const std::string typed = std::string(59, 'b') + "c";
    const std::string answer = "a" + typed;
    const unsigned short widths[] = {40, 120};
    for (unsigned short columns : widths) {
        SCOPED_TRACE(columns);
        TempFolder folder;
        folder.write(answer, "A");
        PtyOptions options = silentIn(folder.path());
        PtySession session({"-R"}, options);
        ASSERT_TRUE(session.waitUntilReading());
        session.type(typed);
        // The echo of the last key is the last byte before the resize.
        ASSERT_TRUE(session.waitFor("c"));
        ASSERT_TRUE(session.waitUntilReading());
        std::size_t before = session.output().size();
        session.resize(25, columns);
        ASSERT_TRUE(session.waitFor(kNamePrompt));
        ASSERT_TRUE(session.waitUntilReading());
        session.type(std::string(kHome) + "a\r");
        ASSERT_TRUE(takesTheSpeedAndEnds(session));
        const std::string& shown = session.output();
        ScreenModel screen(kColumns, false);
        screen.feed(std::string_view(shown).substr(0, before));
        screen.resize(columns);
        screen.feed(std::string_view(shown).substr(before));
        std::vector<std::string> expected = wrapped(kNamePrompt + answer, columns);
        std::vector<std::string> rows = screen.rows();
        ASSERT_GT(rows.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + expected.size()), expected);
        EXPECT_EQ(rows[expected.size()], kSpeedPrompt);
    }
}

} // namespace
