#pragma once

#include <array>
#include <csignal>

// Every signal whose default ends the process and that a user, a pipe, a timer or a limit may send.
inline constexpr std::array kFatalSignals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGPIPE, SIGUSR1,
                                             SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF};

// What must still happen when one of kFatalSignals ends the program: restore the terminal,
// make an output file whole. Each cleanup must be async-signal-safe.
using SignalCleanup = void (*)();

// Registers a cleanup, run once, newest first, at the first fatal signal; past eight, more
// are dropped. The first call installs the handlers, only on those of kFatalSignals still at
// their default: one the parent ignores or a host process handles stays as it was.
void addSignalCleanup(SignalCleanup cleanup);
