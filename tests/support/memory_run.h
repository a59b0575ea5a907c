#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_file_system.h"

// What a run of the program in-process wrote: the console's text, and standard error.
struct MemoryRun {
    std::string out;
    std::string err;
};

class RecordingPort;

// Runs the program in-process on files, a scripted console with nothing fed, and card (a
// port of its own when none is given); standard error is caught for the run.
MemoryRun runInMemory(MemoryFileSystem& files, const std::vector<std::string>& arguments,
                      RecordingPort* card = nullptr);

// The samples the driver sent the card's DAC, in order: each value written after a direct
// output command (0x10), once the card was reset.
std::vector<std::uint8_t> dacSamples(const RecordingPort& card);

// Succeeds when the file name holds bytes and the run neither created nor wrote it.
testing::AssertionResult isUntouched(const MemoryFileSystem& files, const std::string& name,
                                     const std::string& bytes);
