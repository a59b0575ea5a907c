#pragma once

#include <string>
#include <string_view>
#include <vector>

// The command tail as DOS handed it over: the arguments joined by single blanks, leading
// blanks removed, cut at the first CR or NUL, a to z upper-cased.
std::string readCommandTail(const std::vector<std::string>& arguments);

// Tells the output guard what game data is, arms the trap, reads the command tail, chooses the
// action and runs it; returns when the program has ended, by endProgram, the trap or a halt.
void runProgram(const std::vector<std::string>& arguments);

// Says why on standard error, in the one line "klaxmoor: " and the problem's reason; the
// platform's refusals and the sound's problems reach the user only through it.
class Status;
void reportProblem(const Status& problem);

// The whole process: platform set up, runProgram, everything closed; the exit status.
int klaxmoorMain(int argc, char** argv);
