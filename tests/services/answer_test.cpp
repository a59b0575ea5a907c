/*
 * Feeds typed lines to takeTextAnswer and takeNumberAnswer and checks the verdict together with
 * the text or value that comes back. Each test walks a table, and the result is compared whatever
 * the verdict, so a refused line must also return an empty text or a zero.
 */
#include "services/answer.h"

#include <gtest/gtest.h>

namespace {

struct TextCase {
    const char* line;
    AnswerVerdict verdict;
    const char* text;
};

TEST(TextAnswer, Rules)
{
    // Outer blanks go, but blanks inside quotes stay. A bare comma is refused while a quoted one
    // is text. A missing closing quote is accepted, yet after a closing quote only blanks may
    // follow.
    const TextCase cases[] = {
        {"", AnswerVerdict::taken, ""},
        {"   ", AnswerVerdict::taken, ""},
        {"\t a.raw  ", AnswerVerdict::taken, "a.raw"},
        {"a b", AnswerVerdict::taken, "a b"},
        {"a,b", AnswerVerdict::redo, ""},
        {"\"a,b\"", AnswerVerdict::taken, "a,b"},
        {"\"a,b\"  \t", AnswerVerdict::taken, "a,b"},
        {"\"a,b", AnswerVerdict::taken, "a,b"},
        {"\"a\"b", AnswerVerdict::redo, ""},
        {"\" x \"", AnswerVerdict::taken, " x "},
        {"a ,", AnswerVerdict::redo, ""},
        {",", AnswerVerdict::redo, ""},
    };
    for (const TextCase& c : cases) {
        TextAnswer answer = takeTextAnswer(c.line);
        EXPECT_EQ(answer.verdict, c.verdict) << '"' << c.line << '"';
        EXPECT_EQ(answer.text, c.text) << '"' << c.line << '"';
    }
}

struct NumberCase {
    const char* line;
    AnswerVerdict verdict;
    float value;
};

TEST(NumberAnswer, Rules)
{
    // Blanks between digits vanish, so "1 5" is 15, but an unread rest such as the x of "2 x"
    // refuses the line.
    const NumberCase cases[] = {
        {"", AnswerVerdict::taken, 0},
        {"  ", AnswerVerdict::taken, 0},
        {"1 5", AnswerVerdict::taken, 15},
        {" 0.5 ", AnswerVerdict::taken, 0.5f},
        {"-2", AnswerVerdict::taken, -2},
        {"&H10 ", AnswerVerdict::taken, 16},
        {"abc", AnswerVerdict::redo, 0},
        {"1,2", AnswerVerdict::redo, 0},
        {"2 x", AnswerVerdict::redo, 0},
        {"&H10 1", AnswerVerdict::redo, 0},
        {"1E39", AnswerVerdict::overflow, 0},
        {"%", AnswerVerdict::typeMismatch, 0},
        {"2.5%", AnswerVerdict::typeMismatch, 0},
        {"5%", AnswerVerdict::taken, 5},
    };
    for (const NumberCase& c : cases) {
        NumberAnswer answer = takeNumberAnswer(c.line);
        EXPECT_EQ(answer.verdict, c.verdict) << '"' << c.line << '"';
        EXPECT_EQ(answer.value, c.value) << '"' << c.line << '"';
    }
}

} // namespace
