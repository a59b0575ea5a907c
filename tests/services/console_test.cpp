// The console services' failures: the text each ErrorTrap carries is the reason a user is
// told, and at a prompt the screen shows only the prompt and its line end.

#include "services/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/console/console_device.h"
#include "services/error_trap.h"
#include "support/drained.h"
#include "support/scripted_console.h"
#include "support/temp_folder.h"
#include "support/test_platform.h"

namespace {

// What a prompt's ErrorTrap said, or "" where none was thrown.
std::string trapText(const std::function<void()>& prompt)
{
    try {
        prompt();
    } catch (const ErrorTrap& trap) {
        return trap.what();
    }
    return "";
}

struct InputCase {
    const char* what;
    int (*openInput)(const TempFolder&); // standard input as the case makes it
    const char* trap;
    const char* answered = nullptr; // the answer of a text prompt before the one that fails
};

TEST(ConsolePrompts, AnInputThatGivesNoAnswerSaysWhy)
{
    const InputCase cases[] = {
        {"a folder", [](const TempFolder& folder) { return open(folder.path().c_str(), O_RDONLY); },
         "cannot read standard input: Is a directory"},
        {"a file open only for writing",
         [](const TempFolder& folder) {
             return open(folder.file("out").c_str(), O_WRONLY | O_CREAT, 0600);
         },
         "cannot read standard input: Bad file descriptor"},
        {"closed",
         [](const TempFolder&) {
             int fd = dup(STDERR_FILENO);
             close(fd);
             return fd;
         },
         "cannot read standard input: Bad file descriptor"},
        {"an empty file",
         [](const TempFolder& folder) {
             folder.write("empty", "");
             return open(folder.file("empty").c_str(), O_RDONLY);
         },
         "standard input ends before an answer"},
        {"a line without its end, then nothing",
         [](const TempFolder& folder) {
             folder.write("one", "a");
             return open(folder.file("one").c_str(), O_RDONLY);
         },
         "standard input ends before an answer", "a"},
    };
    for (const InputCase& c : cases) {
        for (bool number : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (number ? ", number prompt" : ", text prompt"));
            TempFolder folder;
            int screen[2];
            ASSERT_EQ(pipe(screen), 0);
            // After the pipe, which would otherwise take the number of a closed input.
            int in = c.openInput(folder);
            TerminalConsole console;
            console.open(in, screen[1]);
            ScopedPlatform installed({.console = &console});
            std::string said = trapText([&] {
                if (c.answered != nullptr) {
                    EXPECT_EQ(promptText("? "), c.answered);
                }
                if (number)
                    promptNumber("? ");
                else
                    promptText("? ");
            });
            EXPECT_TRUE(console.flush().ok());
            close(screen[1]);
            EXPECT_EQ(said, c.trap);
            const std::string shown = drained(screen[0]);
            EXPECT_TRUE(shown.ends_with("? \n")) << shown;
            EXPECT_EQ(shown.find("standard input"), std::string::npos) << shown;
            close(screen[0]);
            if (in >= 0)
                close(in);
        }
    }
}

struct ColourCase {
    int foreground;
    int background;
    const char* trap; // "" where the pair is on the palette
};

// A pair on the palette reaches the console; one off it is refused before anything is written.
TEST(ConsoleColours, APairOffThePaletteSaysWhich)
{
    const ColourCase cases[] = {
        {0, 0, ""},
        {31, 15, ""},
        {32, 0, "no such colours: 32 on 0 (foreground 0 to 31, background 0 to 15)"},
        {-1, 0, "no such colours: -1 on 0 (foreground 0 to 31, background 0 to 15)"},
        {7, 16, "no such colours: 7 on 16 (foreground 0 to 31, background 0 to 15)"},
        {7, -1, "no such colours: 7 on -1 (foreground 0 to 31, background 0 to 15)"},
    };
    for (const ColourCase& c : cases) {
        ScriptedConsole console;
        ScopedPlatform installed({.console = &console});
        EXPECT_EQ(trapText([&] { setColours(c.foreground, c.background); }), c.trap)
            << c.foreground << " on " << c.background;
        const std::string mark = "{" + std::to_string(c.foreground) + ","
                                 + std::to_string(c.background) + "}";
        EXPECT_EQ(console.written(), *c.trap == '\0' ? mark : "");
    }
}

} // namespace
