#pragma once

#include <string>
#include <string_view>

// The screen and keyboard as the program uses them. Failures throw ErrorTrap.

// Writes the text, then ends the line.
void printLine(std::string_view text);

// Writes the text and leaves the line open.
void printText(std::string_view text);

// Clears the screen in the colours in force; the cursor goes to the top left corner.
void clearScreen();

// Text written afterwards uses these palette numbers. Fails for a foreground outside 0 to
// 31 or a background outside 0 to 15.
void setColours(int foreground, int background);

// Returns at the next key press; keys typed before do not count, nothing is echoed.
void waitForKey();

// Writes the prompt and returns the answer's text. Fails when keyboard input ends before
// an answer; Ctrl+C ends the program after "*Break*" and a key.
std::string promptText(std::string_view prompt);

// As promptText, but returns the answer as a real.
float promptNumber(std::string_view prompt);
