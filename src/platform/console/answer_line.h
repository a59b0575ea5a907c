#pragma once

#include <string>

#include "platform/status.h"

// How an answer line ended.
enum class LineEnd {
    enter,
    endOfInput,
    interrupt,
    readFailed, // the system refused the read before any of the line came (a folder)
    resumed,    // a terminal's own line: stopped and gone on before any of it came; the
                // console draws the prompt again and reads on, and hands this to no one
};

// One answer as a reader of the keyboard hands it over: its text and how it ended.
struct AnswerLine {
    std::string text;
    LineEnd end = LineEnd::enter;
    Status failure{}; // LineEnd::readFailed: the system's error
};
