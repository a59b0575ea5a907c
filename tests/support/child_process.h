#pragma once

#include <functional>
#include <string>

// How a forked child ended, and what it wrote to standard error.
struct ChildResult {
    int wait_status = 0; // as waitpid reports it: use WIFEXITED, WTERMSIG and the like
    std::string stderr_text;
};

// Runs body in a forked child whose standard error is captured; the child exits with the
// value body returns, or dies of whatever signal body raises. For what must not touch this
// process: signals, environment, libraries loaded on first use.
ChildResult runInChild(const std::function<int()>& body);

// Whether this process already catches signal: an earlier test run in the same process (the
// whole test binary run at once, rather than one test a process as ctest runs them) may have
// put the program's handlers in for good, and a child inherits them.
bool caughtHere(int signal);
