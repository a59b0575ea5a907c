#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/memory_file_system.h"

// What a run of the program in-process wrote: the console's text, and standard error.
struct MemoryRun {
    std::string out;
    std::string err;
};

// Runs the program in-process on files, a scripted console with nothing fed, and a port
// that records; standard error is caught for the run.
MemoryRun runInMemory(MemoryFileSystem& files, const std::vector<std::string>& arguments);

// Succeeds when the file name holds bytes and the run neither created nor wrote it.
testing::AssertionResult isUntouched(const MemoryFileSystem& files, const std::string& name,
                                     const std::string& bytes);
