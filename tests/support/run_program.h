#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// How a run of the real binary ended.
struct RunResult {
    std::string out;
    std::string err;
    int status = -1;      // exit status, or -1 when a signal ended it
    int signal = 0;       // the signal that ended it, or 0
};

struct RunOptions {
    std::string folder;                               // working folder
    std::string input;                                // standard input, then its end
    bool closeInput = false;                          // start with standard input closed
    std::map<std::string, std::optional<std::string>> env; // set (or, with nullopt, unset)
    long fileSizeLimit = -1;                          // RLIMIT_FSIZE in bytes, -1 for none
};

// Runs build/klaxmoor with the arguments as given, standard input and output as pipes.
RunResult runKlaxmoor(const std::vector<std::string>& arguments, const RunOptions& options);

// The path of the program under test.
std::string klaxmoorBinary();

// The bytes of an expected-output file under tests/golden.
std::string goldenFile(const std::string& name);
