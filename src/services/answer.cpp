/*
 * Reads one input line as a single text or number answer: both paths skip leading blanks, take the
 * value from the front, and give the redo verdict when anything but blanks follows it.
 */
#include "services/answer.h"

#include "services/number_reading.h"
#include "services/text.h"

namespace {

std::string_view skipBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

bool onlyBlanks(std::string_view text)
{
    return skipBlanks(text).empty();
}

} // namespace

TextAnswer takeTextAnswer(std::string_view line)
{
    std::string_view rest = skipBlanks(line);
    TextAnswer answer;
    if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        std::size_t quote = rest.find('"');
        // Without a closing quote, quote is npos and substr takes all that is left, so "AB gives
        // AB.
        answer.text = std::string(rest.substr(0, quote));
        rest = quote == std::string_view::npos ? std::string_view{} : rest.substr(quote + 1);
    } else {
        std::size_t comma = rest.find(',');
        std::string_view text = rest.substr(0, comma);
        while (!text.empty() && text.back() == ' ')
            text.remove_suffix(1);
        answer.text = std::string(text);
        // The comma stays in rest, so A,B fails the blank check below and gives redo, as does a
        // lone trailing comma.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma);
    }
    if (!onlyBlanks(rest)) {
        answer.verdict = AnswerVerdict::redo;
        answer.text.clear();
    }
    return answer;
}

NumberAnswer takeNumberAnswer(std::string_view line)
{
    std::string_view rest = skipBlanks(line);
    NumberScan scan = scanNumber(rest);
    NumberAnswer answer;
    // A scan fault outranks leftover text; value is assigned only when there is neither.
    if (scan.fault == NumberFault::overflow)
        answer.verdict = AnswerVerdict::overflow;
    else if (scan.fault == NumberFault::typeMismatch)
        answer.verdict = AnswerVerdict::typeMismatch;
    else if (!onlyBlanks(rest.substr(scan.length)))
        answer.verdict = AnswerVerdict::redo;
    else
        answer.value = scan.value;
    return answer;
}
