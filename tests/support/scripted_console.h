#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "platform/console/console_device.h"

// A console double: answers and keys are fed in beforehand, and everything the program
// wrote is kept, colour changes and clears marked in the text as "{F,B}" and "{clear}".
class ScriptedConsole final : public ConsoleDevice {
public:
    // The next answer line, ended by Enter, or as the end says.
    void feedLine(std::string text, LineEnd end = LineEnd::enter) { lines_.push_back({std::move(text), end}); }
    // One more key for a wait; waits with none fed return as at the end of input.
    void feedKey() { ++keys_; }
    void setTerminals(bool input, bool output)
    {
        inputTerminal_ = input;
        outputTerminal_ = output;
    }

    // All that was written, in order, with the marks above.
    const std::string& written() const { return written_; }
    // The waits for a key so far, and the answer lines asked for.
    int keyWaits() const { return keyWaits_; }
    int lineReads() const { return lineReads_; }

    void write(std::string_view bytes) override { written_ += bytes; }
    void flush() override {}
    void colours(int foreground, int background) override
    {
        written_ += "{" + std::to_string(foreground) + "," + std::to_string(background) + "}";
    }
    void clear() override { written_ += "{clear}"; }
    void waitForKey() override
    {
        ++keyWaits_;
        if (keys_ > 0)
            --keys_;
    }
    AnswerLine readLine(std::size_t max_bytes) override
    {
        ++lineReads_;
        if (lines_.empty())
            return {"", LineEnd::endOfInput};
        AnswerLine line = lines_.front();
        lines_.pop_front();
        if (line.text.size() > max_bytes)
            line.text.resize(max_bytes);
        written_ += line.text + "\n";
        return line;
    }
    bool outputIsTerminal() const override { return outputTerminal_; }
    bool inputIsTerminal() const override { return inputTerminal_; }

private:
    std::deque<AnswerLine> lines_;
    int keys_ = 0;
    int keyWaits_ = 0;
    int lineReads_ = 0;
    bool inputTerminal_ = false;
    bool outputTerminal_ = false;
    std::string written_;
};
