// The console services in this process, on a scripted console: what the prompts write and
// ask again for, Ctrl+C's *Break* and its key, the end of input, the halt's key wait, and a
// screen that refuses a write.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "services/console.h"
#include "services/error_trap.h"
#include "services/program_end.h"
#include "support/scripted_console.h"
#include "support/test_platform.h"

namespace {

struct FedLine {
    std::string text;
    LineEnd end = LineEnd::enter;
};

// How a prompt run ended: its answer, the trap's text, or the end of the program.
struct Outcome {
    std::string answer;        // the text prompt's, or the number prompt's as "%g"
    std::string trap;          // "" where none was thrown
    bool programEnded = false; // ProgramEnd came through
};

Outcome run(const std::function<std::string()>& prompt)
{
    Outcome outcome;
    try {
        outcome.answer = prompt();
    } catch (const ErrorTrap& trap) {
        outcome.trap = trap.what();
    } catch (const ProgramEnd&) {
        outcome.programEnded = true;
    }
    return outcome;
}

std::string numberText(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

struct PromptCase {
    const char* what;
    bool number; // promptNumber, else promptText
    std::vector<FedLine> lines;
    std::string written; // everything on the screen, the echo of each line included
    Outcome outcome;
    int keyWaits = 0;
};

TEST(ConsolePromptsInProcess, WhatEachAnswerLeadsTo)
{
    const std::string p = "? ";
    const std::string redo = "Redo from start\n";
    const std::string brk = "*Break*\nHit any key to return to system\n";
    const std::string ends = "standard input ends before an answer";
    const PromptCase cases[] = {
        {"a name taken at once", false, {{"a.raw"}}, p + "a.raw\n", {"a.raw"}},
        {"blanks about a name go", false, {{"\t a.raw  "}}, p + "\t a.raw  \n", {"a.raw"}},
        {"a comma asks again",
         false,
         {{"a,b"}, {"\"a,b\""}},
         p + "a,b\n" + redo + p + "\"a,b\"\n",
         {"a,b"}},
        {"a number", true, {{"-2"}}, p + "-2\n", {"-2"}},
        {"an empty number is 0", true, {{""}}, p + "\n", {"0"}},
        {"letters ask again, no reason given",
         true,
         {{"abc"}, {"2"}},
         p + "abc\n" + redo + p + "2\n",
         {"2"}},
        {"overflow says so",
         true,
         {{"1E39"}, {"0.5"}},
         p + "1E39\nOverflow\n" + redo + p + "0.5\n",
         {"0.5"}},
        {"type mismatch says so",
         true,
         {{"2.5%"}, {"5%"}},
         p + "2.5%\nType mismatch\n" + redo + p + "5%\n",
         {"5"}},
        {"Ctrl+C at a name: *Break*, a key, the end",
         false,
         {{"ab", LineEnd::interrupt}},
         p + "ab\n" + brk,
         {"", "", true},
         1},
        {"Ctrl+C at a number", true, {{"", LineEnd::interrupt}}, p + "\n" + brk, {"", "", true}, 1},
        {"Ctrl+C after a refused answer",
         true,
         {{"x"}, {"", LineEnd::interrupt}},
         p + "x\n" + redo + p + "\n" + brk,
         {"", "", true},
         1},
        {"input ends at a name", false, {}, p + "\n", {"", ends}},
        {"input ends after a refused number",
         true,
         {{"%"}},
         p + "%\nType mismatch\n" + redo + p + "\n",
         {"", ends}},
        {"an unreadable input says why",
         false,
         {{"", LineEnd::readFailed}},
         p + "\n",
         {"", "cannot read standard input: Is a directory"}},
    };
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedConsole console;
        for (const FedLine& line : c.lines)
            console.feedLine(line.text, line.end, line.end == LineEnd::readFailed ? EISDIR : 0);
        console.feedKey();
        ScopedPlatform installed({.console = &console});
        Outcome outcome = run(
            [&] { return c.number ? numberText(promptNumber(p)) : promptText(p); });
        EXPECT_EQ(outcome.answer, c.outcome.answer);
        EXPECT_EQ(outcome.trap, c.outcome.trap);
        EXPECT_EQ(outcome.programEnded, c.outcome.programEnded);
        EXPECT_EQ(console.written(), c.written);
        EXPECT_EQ(console.keyWaits(), c.keyWaits);
    }
}

// An answer holds at most 255 bytes: the console is asked for no more.
TEST(ConsolePromptsInProcess, AnAnswerIsAskedForAtMost255Bytes)
{
    ScriptedConsole console;
    console.feedLine(std::string(300, 'a'));
    ScopedPlatform installed({.console = &console});
    EXPECT_EQ(promptText("? "), std::string(255, 'a'));
    EXPECT_EQ(console.lineReads(), 1);
}

struct HaltCase {
    bool inputTerminal;
    bool outputTerminal;
    std::string written;
    int keyWaits;
};

// The halt waits for a key only where both sides are a terminal.
TEST(ConsolePromptsInProcess, TheHaltWaitsOnlyOnATerminal)
{
    const std::string stop = "\n\nSTOP in here\n";
    const HaltCase cases[] = {
        {true, true, stop + "\nHit any key to return to system\n\n", 1},
        {true, false, stop, 0},
        {false, true, stop, 0},
        {false, false, stop, 0},
    };
    for (const HaltCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.inputTerminal) + " " + std::to_string(c.outputTerminal));
        ScriptedConsole console;
        console.setTerminals(c.inputTerminal, c.outputTerminal);
        console.feedKey();
        ScopedPlatform installed({.console = &console});
        EXPECT_THROW(haltProgram("here"), ProgramEnd);
        EXPECT_EQ(console.written(), c.written);
        EXPECT_EQ(console.keyWaits(), c.keyWaits);
    }
}

struct LostCase {
    const char* what;
    std::function<void()> call;
};

// A screen that refuses a write is output lost: the service throws its errno, whichever
// call met the refusal.
TEST(ConsolePromptsInProcess, ARefusedWriteThrowsItsError)
{
    const LostCase cases[] = {
        {"a line", [] { printLine("hello"); }},      {"a text", [] { printText("hello"); }},
        {"the colours", [] { setColours(14, 9); }},  {"a clear", [] { clearScreen(); }},
        {"a flush", [] { flushScreen(); }},          {"a key wait", [] { waitForKey(); }},
        {"a prompt's echo", [] { promptText(""); }},
    };
    for (const LostCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedConsole console;
        console.feedLine("an answer");
        console.failWritesAfter(0, EPIPE);
        ScopedPlatform installed({.console = &console});
        int error = 0;
        try {
            c.call();
        } catch (const ScreenWriteFailed& failure) {
            error = failure.error;
        }
        EXPECT_EQ(error, EPIPE);
    }
}

} // namespace
