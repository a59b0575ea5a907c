#include "services/console.h"

#include <string>

#include "platform/console/console_device.h"
#include "platform/platform.h"
#include "services/answer.h"
#include "services/error_trap.h"
#include "services/program_end.h"
#include "services/screen_write_failed.h"

namespace {

// An answer line holds at most this many bytes.
constexpr std::size_t kAnswerChars = 255;

// A screen that refused a write has lost the output: the program ends as it does for that.
void shown(const Status& written)
{
    if (!written.ok())
        throw ScreenWriteFailed{written.systemErrno()};
}

// Reads one answer line; ends the program at Ctrl+C, fails at the end of input or where
// standard input cannot be read, saying which.
std::string readAnswer()
{
    AnswerLine line;
    shown(platform().console.readLine(kAnswerChars, line));
    if (line.end == LineEnd::interrupt) {
        printLine("*Break*");
        printLine("Hit any key to return to system");
        waitForKey();
        endProgram();
    }
    if (line.end == LineEnd::readFailed)
        throw ErrorTrap("cannot read standard input: " + line.failure.reason());
    if (line.end == LineEnd::endOfInput)
        throw ErrorTrap("standard input ends before an answer");
    return line.text;
}

} // namespace

void printLine(std::string_view text)
{
    shown(platform().console.write(text));
    shown(platform().console.write("\n"));
}

void printText(std::string_view text)
{
    shown(platform().console.write(text));
}

void clearScreen()
{
    shown(platform().console.eraseScreen());
}

void setColours(int foreground, int background)
{
    if (foreground < 0 || foreground > 31 || background < 0 || background > 15)
        throw ErrorTrap("no such colours: " + std::to_string(foreground) + " on "
                        + std::to_string(background) + " (foreground 0 to 31, background 0 to 15)");
    shown(platform().console.colours(foreground, background));
}

void waitForKey()
{
    shown(platform().console.waitForKey());
}

void flushScreen()
{
    shown(platform().console.flush());
}

std::string promptText(std::string_view prompt)
{
    for (;;) {
        printText(prompt);
        TextAnswer answer = takeTextAnswer(readAnswer());
        if (answer.verdict == AnswerVerdict::taken)
            return answer.text;
        printLine("Redo from start");
    }
}

float promptNumber(std::string_view prompt)
{
    for (;;) {
        printText(prompt);
        NumberAnswer answer = takeNumberAnswer(readAnswer());
        if (answer.verdict == AnswerVerdict::taken)
            return answer.value;
        if (answer.verdict == AnswerVerdict::overflow)
            printLine("Overflow");
        else if (answer.verdict == AnswerVerdict::typeMismatch)
            printLine("Type mismatch");
        printLine("Redo from start");
    }
}
