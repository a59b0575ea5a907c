#pragma once

#include <string>
#include <string_view>

// What an answer line typed at a prompt turns out to be.
enum class AnswerVerdict { taken, redo, overflow, typeMismatch };

struct TextAnswer {
    AnswerVerdict verdict = AnswerVerdict::taken;
    std::string text;
};

struct NumberAnswer {
    AnswerVerdict verdict = AnswerVerdict::taken;
    float value = 0;
};

// A text answer: blanks and tabs at the start skipped; in double quotes up to the next
// one, else up to the first comma without the spaces at its end. Only blanks and tabs may
// follow it, or the verdict is redo.
TextAnswer takeTextAnswer(std::string_view line);

// A number answer read like readNumber, 0 when empty. Only blanks and tabs may follow it;
// a number that does not fit a real, or a type mark it does not allow, is refused.
NumberAnswer takeNumberAnswer(std::string_view line);
