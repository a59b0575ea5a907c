#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "platform/console/console_device.h"

// A console double: answers and keys are fed in beforehand, and everything the program
// wrote is kept, colour changes and clears marked in the text as "{F,B}" and "{clear}". An
// answer line is echoed with its line end, as a pipe's is; the end of input writes the line
// end alone.
class ScriptedConsole final : public ConsoleDevice {
public:
    // The next answer line, ended by Enter, or as the end says; error: the errno of a
    // LineEnd::readFailed.
    void feedLine(std::string text, LineEnd end = LineEnd::enter, int error = 0)
    {
        AnswerLine line{std::move(text), end};
        if (error != 0)
            line.failure = Status::systemError(error);
        lines_.push_back(std::move(line));
    }
    // One more key for a wait; waits with none fed return as at the end of input.
    void feedKey() { ++keys_; }
    void setTerminals(bool input, bool output)
    {
        inputTerminal_ = input;
        outputTerminal_ = output;
    }

    // From the byte at this place on, the screen refuses every write with this errno (EPIPE,
    // ENOSPC), as a screen that has gone does; what came before it stays written.
    void failWritesAfter(std::size_t bytes, int error)
    {
        failAt_ = bytes;
        failError_ = error;
    }

    // All that was written, in order, with the marks above.
    const std::string& written() const { return written_; }
    // The waits for a key so far, and the answer lines asked for.
    int keyWaits() const { return keyWaits_; }
    int lineReads() const { return lineReads_; }
    bool closed() const { return closed_; }

    Status write(std::string_view bytes) override { return wrote(bytes); }
    Status flush() override { return screenStatus(); }
    Status colours(int foreground, int background) override
    {
        return wrote("{" + std::to_string(foreground) + "," + std::to_string(background) + "}");
    }
    Status eraseScreen() override { return wrote("{clear}"); }
    Status waitForKey() override
    {
        ++keyWaits_;
        if (keys_ > 0)
            --keys_;
        return screenStatus();
    }
    Status readLine(std::size_t max_bytes, AnswerLine& line) override
    {
        ++lineReads_;
        if (lines_.empty()) {
            line = {"", LineEnd::endOfInput};
            return wrote("\n");
        }
        line = lines_.front();
        lines_.pop_front();
        if (line.text.size() > max_bytes)
            line.text.resize(max_bytes);
        return wrote(line.text + "\n");
    }
    bool outputIsTerminal() const override { return outputTerminal_; }
    bool inputIsTerminal() const override { return inputTerminal_; }
    Status close() override
    {
        closed_ = true;
        return screenStatus();
    }

private:
    Status wrote(std::string_view bytes)
    {
        if (failError_ != 0 && written_.size() + bytes.size() > failAt_) {
            if (written_.size() < failAt_)
                written_ += bytes.substr(0, failAt_ - written_.size());
            return Status::systemError(failError_);
        }
        written_ += bytes;
        return {};
    }
    Status screenStatus() const
    {
        return failError_ != 0 && written_.size() >= failAt_ ? Status::systemError(failError_)
                                                             : Status();
    }

    std::deque<AnswerLine> lines_;
    int keys_ = 0;
    int keyWaits_ = 0;
    int lineReads_ = 0;
    bool inputTerminal_ = false;
    bool outputTerminal_ = false;
    bool closed_ = false;
    std::size_t failAt_ = 0;
    int failError_ = 0;
    std::string written_;
};
