#pragma once

#include <string>
#include <vector>

// How a run of the real binary on a pseudo-terminal ended.
struct TerminalRun {
    std::string out;  // everything the program wrote to the terminal, line ends as "\r\n"
    int status = -1;  // exit status, or -1 when a signal ended it
};

// Runs build/klaxmoor in folder with a pseudo-terminal as its keyboard and screen. Once
// the screen shows prompt, key is typed; the run is killed if it stalls for a minute.
TerminalRun runInTerminal(const std::vector<std::string>& arguments, const std::string& folder,
                          const std::string& prompt, const std::string& key);
