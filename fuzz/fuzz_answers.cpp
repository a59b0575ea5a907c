// The answer rules of the two prompts on arbitrary lines: a taken text is a piece of the
// line, and a refused answer carries nothing.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "services/answer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view line(reinterpret_cast<const char*>(data), size);
    TextAnswer text = takeTextAnswer(line);
    if (text.verdict == AnswerVerdict::taken && line.find(text.text) == std::string_view::npos)
        std::abort();
    if (text.verdict != AnswerVerdict::taken && !text.text.empty())
        std::abort();
    if (text.verdict == AnswerVerdict::overflow || text.verdict == AnswerVerdict::typeMismatch)
        std::abort();
    NumberAnswer number = takeNumberAnswer(line);
    if (number.verdict != AnswerVerdict::taken && number.value != 0)
        std::abort();
    if (std::isnan(number.value) || std::isinf(number.value))
        std::abort();
    return 0;
}
