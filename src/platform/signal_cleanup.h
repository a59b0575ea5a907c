#pragma once

#include <array>
#include <csignal>

// Every signal whose default ends the process and that a user, a pipe or a limit may send.
inline constexpr std::array kFatalSignals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGUSR1,
                                             SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};

// What must still happen when one of kFatalSignals ends the program: restore the terminal,
// make an output file whole. Each cleanup must be async-signal-safe.
using SignalCleanup = void (*)();

// Registers a cleanup (at most eight); the first call installs the handlers.
void addSignalCleanup(SignalCleanup cleanup);
