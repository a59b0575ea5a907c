#pragma once

#include <string>

// How an answer line ended.
enum class LineEnd { enter, endOfInput, interrupt };

// One answer as a reader of the keyboard hands it over: its text and how it ended.
struct AnswerLine {
    std::string text;
    LineEnd end = LineEnd::enter;
};
