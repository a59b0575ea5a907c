#pragma once

#include <termios.h>

#include <atomic>
#include <csignal>
#include <vector>

// The program's signal handling, all of it: the cleanups run at a fatal signal, the job
// control of a terminal in raw mode, and the catch of SIGINT and SIGCONT while a terminal's
// own line is read. What a handler reaches lives here or is handed over by pointer; nothing
// in this file writes to the screen.

// Every signal whose default ends the process and that a user, a pipe, a timer, a limit or a
// fault may send, the real-time ones included. A function: glibc learns SIGRTMIN and SIGRTMAX
// only at run time. The list is made at the first call, which must not be in a handler.
const std::vector<int>& fatalSignals();

// What must still happen when one of fatalSignals() ends the program: restore the terminal,
// make an output file whole. Each cleanup must be async-signal-safe; it is given the context
// it was registered with, the object it makes whole, which must live until it is removed.
using SignalCleanup = void (*)(void* context);

// When a cleanup's handlers go in: now, or (for a recording set up but not begun) only once
// armSignalCleanups is called, when there is something to finish.
enum class CleanupArmed { now, later };

// Registers a cleanup, run once, newest first, at the first fatal signal; past eight, more
// are dropped. Unless armed later, installs the handlers, once, only on those of
// fatalSignals() still at their default: one the parent ignores or a host process handles
// stays as it was.
void addSignalCleanup(SignalCleanup cleanup, void* context = nullptr,
                      CleanupArmed armed = CleanupArmed::now);

// Installs the handlers for the cleanups registered, as addSignalCleanup does; later calls do
// nothing. Not from a signal handler.
void armSignalCleanups();

// Takes back a cleanup registered with this context, before the object it makes whole goes.
void removeSignalCleanup(SignalCleanup cleanup, void* context);

// Holds every fatal signal for as long as it lives: no handler sees the list of cleanups half
// changed, nor an output file emptied and not yet begun, nor a file's counts half updated.
class FatalSignalsHeld {
public:
    FatalSignalsHeld();
    ~FatalSignalsHeld();
    FatalSignalsHeld(const FatalSignalsHeld&) = delete;
    FatalSignalsHeld& operator=(const FatalSignalsHeld&) = delete;

private:
    sigset_t before_{};
};

// A terminal in raw mode as the job-control handlers reach it: the user's settings, given
// back at a stop and at a fatal signal, and the raw ones, entered again at SIGCONT. fd is set
// only once both are in place; a handler that finds it below 0 touches neither.
struct RawTerminal {
    struct termios saved {};
    struct termios raw {};
    std::atomic<int> fd{-1};
};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads RawTerminal::fd");

// While raw mode lasts: SIGTSTP gives the terminal the user's settings and stops as it
// would, SIGCONT enters raw mode again, SIGWINCH is noted; each without SA_RESTART, so that
// a waiting read returns. A stop the parent ignores stays ignored. Removing puts back the
// handlers that were there before, and forgets the terminal.
void installJobHandlers(RawTerminal& terminal);
void removeJobHandlers();

enum class ScreenChange { none, resumed, resized };

// What happened since the last call; a stop and a resize together count as a stop.
ScreenChange takeScreenChange();

// Whether a stop or a resize is waiting to be taken.
bool screenChangeWaiting();

// For as long as it lives, SIGINT (Ctrl+C on a terminal in its own settings) and SIGCONT (fg
// after a stop) do not do what they would, but cut a blocking read short and are noted. A
// signal the parent ignores stays ignored: a background job's Ctrl+C does not reach us.
class LineReadWatch {
public:
    LineReadWatch();
    ~LineReadWatch();
    LineReadWatch(const LineReadWatch&) = delete;
    LineReadWatch& operator=(const LineReadWatch&) = delete;

    // Ctrl+C has come.
    bool interrupted() const;
    // The program has gone on after a stop since the last call.
    bool takeResumed();

private:
    struct sigaction previousBreak_ {};
    struct sigaction previousContinue_ {};
    bool breakCaught_ = false;
    bool continueCaught_ = false;
};
