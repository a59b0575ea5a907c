/*
 * Clears the screen, writes a coloured title and the switch summary, and ends the program.
 * chooseAction comes here when the command tail holds none of the four switches.
 */
#include "shell/usage_screen.h"

#include "services/console.h"
#include "services/program_end.h"

namespace {

// The usage screen's title, yellow on blue; everything else light grey on black.
constexpr int kTitleForeground = 14;
constexpr int kTitleBackground = 9;
constexpr int kTextForeground = 7;
constexpr int kTextBackground = 0;

// KLAXMOOR_VERSION is joined to its neighbours as adjacent string literals, so it must itself be a
// quoted literal.
constexpr const char* kUsageLines[] = {
    "",
    "Switches:",
    "",
    "   -L     -     Lists the Sounds in DOOM2.WAD.",
    "   -P#    -     Plays a specified sound from 1 to 107.",
    "   -E#    -     Extracts a specified sound from 1 to 107 from DOOM2.WAD.",
    "   -R     -     To play a RAW sound file, use this switch. It will prompt",
    "                          you for the filename afterward.",
    "",
    "Only the FIRST switch on the command line is read, all others are ignored.",
    "",
    "Klaxmoor " KLAXMOOR_VERSION ", written by the Klaxmoor developers.",
    "See the README for how to reach them.",
    "",
};

} // namespace

void showUsage()
{
    clearScreen();
    setColours(kTitleForeground, kTitleBackground);
    printLine("Klaxmoor");
    // Set before the loop, so that the title's colours do not carry over into the lines below.
    setColours(kTextForeground, kTextBackground);
    for (const char* line : kUsageLines)
        printLine(line);
    endProgram();
}
