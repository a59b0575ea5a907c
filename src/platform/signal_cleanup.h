#pragma once

#include <csignal>
#include <vector>

// Every signal whose default ends the process and that a user, a pipe, a timer, a limit or a
// fault may send, the real-time ones included. A function: glibc learns SIGRTMIN and SIGRTMAX
// only at run time. The list is made at the first call, which must not be in a handler.
const std::vector<int>& fatalSignals();

// What must still happen when one of fatalSignals() ends the program: restore the terminal,
// make an output file whole. Each cleanup must be async-signal-safe; it is given the context
// it was registered with, the object it makes whole, which must live as long as the run.
using SignalCleanup = void (*)(void* context);

// Registers a cleanup, run once, newest first, at the first fatal signal; past eight, more
// are dropped. The first call installs the handlers, only on those of fatalSignals() still at
// their default: one the parent ignores or a host process handles stays as it was.
void addSignalCleanup(SignalCleanup cleanup, void* context = nullptr);
