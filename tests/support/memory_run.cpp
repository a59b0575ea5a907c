/*
 * Runs the program inside the test process and checks what it left behind. runInMemory installs
 * the platform doubles, diverts descriptor 2 to a temporary file and collects both outputs.
 * dacSamples and isUntouched then read what the doubles recorded, so they belong after the run.
 */
#include "support/memory_run.h"

#include <unistd.h>

#include <cstdio>

#include "shell/program_driver.h"
#include "support/card_ports.h"
#include "support/recording_port.h"
#include "support/scripted_console.h"
#include "support/test_platform.h"

namespace {

// Standard error sent to a file of its own while the object lives.
class CaughtStandardError {
public:
    CaughtStandardError() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO))
    {
        // Text buffered earlier must go to the old standard error, not into the file. Without a
        // temporary file nothing is diverted and text() returns an empty string.
        std::fflush(stderr);
        if (file_ != nullptr)
            dup2(fileno(file_), STDERR_FILENO);
    }
    ~CaughtStandardError()
    {
        restore();
        if (file_ != nullptr)
            std::fclose(file_);
    }
    CaughtStandardError(const CaughtStandardError&) = delete;
    CaughtStandardError& operator=(const CaughtStandardError&) = delete;

    // What was written, standard error given back first.
    std::string text()
    {
        restore();
        std::string caught;
        if (file_ == nullptr)
            return caught;
        // Descriptor 2 shared this file's offset, which the run's writes left at the end.
        std::rewind(file_);
        char buffer[512];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            caught.append(buffer, got);
        return caught;
    }

private:
    void restore()
    {
        // Flushed while descriptor 2 still leads to the file, or the last text would miss it.
        // Setting saved_ to -1 lets the destructor call this again after text() without effect.
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }

    std::FILE* file_;
    int saved_;
};

} // namespace

MemoryRun runInMemory(MemoryFileSystem& files, const std::vector<std::string>& arguments,
                      RecordingPort* card)
{
    ScriptedConsole console;
    RecordingPort own_card;
    ScopedPlatform installed(
        {.console = &console, .files = &files, .card = card != nullptr ? card : &own_card});
    CaughtStandardError caught;
    runProgram(arguments);
    MemoryRun run;
    run.err = caught.text();
    run.out = console.written();
    return run;
}

std::vector<std::uint8_t> dacSamples(const RecordingPort& card)
{
    constexpr std::uint8_t kDirectOutput = 0x10;
    std::vector<std::uint8_t> samples;
    const std::vector<PortAccess>& seen = card.accesses;
    // Stepping over the value keeps a sample of 0x10 from passing for a command: writes 0x10,
    // 0x10, 0x10, 0x80 give samples 0x10, 0x80. A command with nothing after it gives none.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i)
        if (seen[i] == outAccess(kWritePort, kDirectOutput)
            && seen[i + 1].kind == PortAccess::Kind::out && seen[i + 1].port == kWritePort)
            samples.push_back(seen[++i].value);
    return samples;
}

testing::AssertionResult isUntouched(const MemoryFileSystem& files, const std::string& name,
                                     const std::string& bytes)
{
    const std::string* held = files.bytesOf(name);
    if (held == nullptr)
        return testing::AssertionFailure() << name << " is gone";
    if (*held != bytes)
        return testing::AssertionFailure() << name << " holds other bytes";
    // The log also shows a write that put back equal bytes. The space after the name keeps "write
    // A1 0 4" from counting against a file named A.
    for (const std::string& operation : files.operations())
        if (operation == "create " + name || operation.rfind("write " + name + " ", 0) == 0)
            return testing::AssertionFailure() << "the run did " << operation;
    return testing::AssertionSuccess();
}
