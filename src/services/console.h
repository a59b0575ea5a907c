#pragma once

#include <string>
#include <string_view>

#include "services/screen_write_failed.h"

// The screen and keyboard as the program uses them. A screen that refuses a write throws
// ScreenWriteFailed (the output is lost); the program's own failures throw ErrorTrap.

// Writes the text, then ends the line. Output is gathered and reaches the screen at the
// latest at the next wait for the keyboard, or at the end.
void printLine(std::string_view text);

// Writes the text and leaves the line open.
void printText(std::string_view text);

// Clears the screen in the colours in force; the cursor goes to the top left corner.
void clearScreen();

// Text written afterwards uses these palette numbers (16 and above blink). Throws ErrorTrap
// for a foreground outside 0 to 31 or a background outside 0 to 15.
void setColours(int foreground, int background);

// Writes what has been gathered to the screen now.
void flushScreen();

// Returns at the next key press; keys typed before do not count, nothing is echoed. Returns
// at once at the end of keyboard input, and where the screen is not a terminal but the
// keyboard is; from a pipe a byte counts as the key.
void waitForKey();

// Writes the prompt and returns the answer's text, asking again after "Redo from start"
// while the answer is not one. Throws ErrorTrap when standard input ends before an answer
// or cannot be read, its text the reason; Ctrl+C ends the program after "*Break*" and a key.
std::string promptText(std::string_view prompt);

// As promptText, but returns the answer as a real; "Overflow" or "Type mismatch" comes
// before "Redo from start" where the answer says why.
float promptNumber(std::string_view prompt);
