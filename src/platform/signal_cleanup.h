#pragma once

// What must still happen when a signal ends the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF): restore the terminal,
// make an output file whole. Each cleanup must be async-signal-safe.
using SignalCleanup = void (*)();

// Registers a cleanup (at most eight); the first call installs the handlers.
void addSignalCleanup(SignalCleanup cleanup);
