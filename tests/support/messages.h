#pragma once

#include <string>

// The program's own texts as they reach a pipe, each with the line ends the program prints.

// A failure inside an action, caught by the error trap.
inline const std::string kTrapMessage = "An error has occurred.\n\n";
// The reason the trap gives on standard error, without its line end, when the keyboard
// ends before a prompt's answer.
inline const std::string kInputEnds = "klaxmoor: standard input ends before an answer";
// A stop in the long-field decoder: a field cut short by the end of the data file.
inline const std::string kHaltMessage =
    "Invalid Long Integer length!\n\n\nSTOP in decodeLongField\n";

// The locator's refusals.
inline const std::string kNoDataFileMessage = "DOOM2.WAD must be in this directory.\n\n";
inline const std::string kNotWadMessage = "DOOM2.WAD is not a valid WAD!\n";
inline const std::string kNotDoom2Message = "I don't think this is the DOOM2.WAD...\n";
inline const std::string kOutOfRangeMessage = "The sound number is out of range.\n";

// -R's prompts, without the line end the answer brings.
inline const std::string kNamePrompt = "Enter RAW Sound to play: ";
inline const std::string kSpeedPrompt = "Enter play speed [2.2 is default]: ";
// Both prompts as a pipe shows them once both are answered.
inline const std::string kPrompts = kNamePrompt + "\n" + kSpeedPrompt + "\n";
inline const std::string kRedoMessage = "Redo from start\n";
inline const std::string kNoRawFileMessage =
    "The file entered does not exist. Be sure to include the extension.\n";
