#include "platform/process/signal_cleanup.h"

#include <pthread.h>
#include <termios.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

// Signals caught: each of fatalSignals() still at its default, once a cleanup is registered;
// SIGTSTP, SIGCONT and SIGWINCH while raw mode lasts; SIGINT and SIGCONT while a terminal's
// own line is read. Termios: at a stop, and at a fatal signal through the terminal's cleanup,
// the user's settings are put back (TCSANOW; TCSAFLUSH at the end); at SIGCONT the raw ones
// are entered again.

namespace {

std::vector<int> makeFatalSignals()
{
    std::vector<int> signals = {
        SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
        SIGPROF, SIGPWR, SIGSYS, SIGIO,
        // A fault in the program: the recording is made whole before it dumps core.
        SIGABRT, SIGSEGV, SIGBUS, SIGTRAP, SIGFPE, SIGILL};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
    for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time)
        signals.push_back(real_time);
    return signals;
}

constexpr int kMaxCleanups = 8;
struct RegisteredCleanup {
    SignalCleanup cleanup = nullptr;
    void* context = nullptr;
};

constexpr int kJobSignals[] = {SIGTSTP, SIGCONT, SIGWINCH};
constexpr std::size_t kJobSignalCount = std::size(kJobSignals);

// All that the handlers reach, in one place.
struct SignalState {
    std::array<RegisteredCleanup, kMaxCleanups> cleanups{};
    std::atomic<int> cleanupCount{0};
    std::atomic<bool> cleanupsRan{false};
    bool handlersInstalled = false;
    // The terminal in raw mode, while the job-control handlers are in.
    std::atomic<RawTerminal*> rawTerminal{nullptr};
    std::array<struct sigaction, kJobSignalCount> previousJobActions{};
    bool jobHandlersIn = false;
    volatile std::sig_atomic_t stoppedSince = 0;
    volatile std::sig_atomic_t resizedSince = 0;
    // Set by the catch of a terminal's own line.
    volatile std::sig_atomic_t breakSince = 0;
    volatile std::sig_atomic_t continueSince = 0;
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
                  && std::atomic<RawTerminal*>::is_always_lock_free,
              "the signal handlers read them");

SignalState handling;

// Runs every registered cleanup once, newest first; a later call does nothing.
void runSignalCleanups()
{
    if (handling.cleanupsRan.exchange(true))
        return;
    for (int slot = handling.cleanupCount.load() - 1; slot >= 0; --slot)
        handling.cleanups[static_cast<std::size_t>(slot)].cleanup(
            handling.cleanups[static_cast<std::size_t>(slot)].context);
}

void onFatalSignal(int signal_number)
{
    runSignalCleanups();
    // End the way the signal would have ended us, so the parent sees it and a fault still
    // dumps core: the signal, held while the handler runs, lands at its default on return.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal_number, &fallback, nullptr);
    raise(signal_number);
}

void installHandlers()
{
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : fatalSignals())
        sigaddset(&action.sa_mask, signal_number);
    // Each handler goes in with one call that also tells what was there, and what must stay
    // is put back. Held meanwhile, a signal that comes in between waits, and is dropped as an
    // ignored one's setting comes back or goes to the host's own handler.
    const FatalSignalsHeld held;
    for (int signal_number : fatalSignals()) {
        struct sigaction previous {};
        sigaction(signal_number, &action, &previous);
        // A signal the parent told us to ignore stays ignored (nohup, background jobs), and
        // one a host process already handles stays its own (a fuzzer's timeout alarm).
        if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL)
            sigaction(signal_number, &previous, nullptr);
    }
}

void enterRawAgain()
{
    RawTerminal* terminal = handling.rawTerminal.load();
    if (terminal == nullptr)
        return;
    if (int fd = terminal->fd.load(); fd >= 0)
        tcsetattr(fd, TCSANOW, &terminal->raw);
}

void onContinue(int)
{
    int saved_errno = errno;
    // Whoever had the terminal meanwhile (the shell) left its own settings on it.
    enterRawAgain();
    handling.stoppedSince = 1;
    errno = saved_errno;
}

void onStop(int signal_number)
{
    int saved_errno = errno;
    if (RawTerminal* terminal = handling.rawTerminal.load(); terminal != nullptr) {
        if (int fd = terminal->fd.load(); fd >= 0)
            tcsetattr(fd, TCSANOW, &terminal->saved);
    }
    // Stop the way the signal stops a program that does not catch it; the handler goes
    // on from here at SIGCONT.
    struct sigaction ours {};
    sigaction(signal_number, nullptr, &ours);
    std::signal(signal_number, SIG_DFL);
    raise(signal_number);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal_number);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    sigprocmask(SIG_BLOCK, &just_this, nullptr);
    sigaction(signal_number, &ours, nullptr);
    // Also where no stop happened: a stop signal is dropped in an orphaned process group.
    enterRawAgain();
    handling.stoppedSince = 1;
    errno = saved_errno;
}

void onResize(int)
{
    handling.resizedSince = 1;
}

void onBreak(int)
{
    handling.breakSince = 1;
}

void onLineContinue(int)
{
    handling.continueSince = 1;
}

// Catches the signal with the handler, without SA_RESTART so that a waiting read returns;
// false where the parent ignores it, which is left so.
bool catchUnlessIgnored(int signal_number, void (*handler)(int), struct sigaction& previous)
{
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN)
        return false;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(signal_number, &action, &previous);
    return true;
}

} // namespace

FatalSignalsHeld::FatalSignalsHeld()
{
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : fatalSignals())
        sigaddset(&held, signal_number);
    // The calling thread's mask: the handlers run on the program's one thread, and a sound
    // server's client threads keep their own.
    pthread_sigmask(SIG_BLOCK, &held, &before_);
}

FatalSignalsHeld::~FatalSignalsHeld()
{
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

const std::vector<int>& fatalSignals()
{
    // Never destroyed: what is destroyed after it at exit (an output finished late, in a host
    // that keeps its platform in static storage) may still hold the signals.
    static const std::vector<int>* const signals = new std::vector<int>(makeFatalSignals());
    return *signals;
}

void armSignalCleanups()
{
    if (!handling.handlersInstalled) {
        installHandlers();
        handling.handlersInstalled = true;
    }
}

void addSignalCleanup(SignalCleanup cleanup, void* context, CleanupArmed armed)
{
    if (armed == CleanupArmed::now)
        armSignalCleanups();
    int slot = handling.cleanupCount.load();
    if (slot >= kMaxCleanups)
        return;
    handling.cleanups[static_cast<std::size_t>(slot)] = RegisteredCleanup{cleanup, context};
    handling.cleanupCount.store(slot + 1);
}

void removeSignalCleanup(SignalCleanup cleanup, void* context)
{
    FatalSignalsHeld held;
    const int count = handling.cleanupCount.load();
    int kept = 0;
    for (int slot = 0; slot < count; ++slot) {
        const RegisteredCleanup entry = handling.cleanups[static_cast<std::size_t>(slot)];
        if (entry.cleanup == cleanup && entry.context == context)
            continue;
        handling.cleanups[static_cast<std::size_t>(kept++)] = entry;
    }
    handling.cleanupCount.store(kept);
}

void installJobHandlers(RawTerminal& terminal)
{
    handling.stoppedSince = 0;
    handling.resizedSince = 0;
    handling.rawTerminal.store(&terminal);
    for (std::size_t i = 0; i < kJobSignalCount; ++i) {
        sigaction(kJobSignals[i], nullptr, &handling.previousJobActions[i]);
        // A stop the parent told us to ignore stays ignored.
        if (handling.previousJobActions[i].sa_handler == SIG_IGN && kJobSignals[i] == SIGTSTP)
            continue;
        struct sigaction action {};
        action.sa_handler = kJobSignals[i] == SIGTSTP   ? onStop
                            : kJobSignals[i] == SIGCONT ? onContinue
                                                        : onResize;
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a read waiting for a key returns, so the line can be drawn again.
        action.sa_flags = 0;
        sigaction(kJobSignals[i], &action, nullptr);
    }
    handling.jobHandlersIn = true;
}

void removeJobHandlers()
{
    if (!handling.jobHandlersIn)
        return;
    for (std::size_t i = 0; i < kJobSignalCount; ++i)
        sigaction(kJobSignals[i], &handling.previousJobActions[i], nullptr);
    handling.jobHandlersIn = false;
    handling.rawTerminal.store(nullptr);
}

ScreenChange takeScreenChange()
{
    ScreenChange change = handling.stoppedSince   ? ScreenChange::resumed
                          : handling.resizedSince ? ScreenChange::resized
                                                  : ScreenChange::none;
    handling.stoppedSince = 0;
    handling.resizedSince = 0;
    return change;
}

bool screenChangeWaiting()
{
    return handling.stoppedSince != 0 || handling.resizedSince != 0;
}

LineReadWatch::LineReadWatch()
{
    handling.breakSince = 0;
    handling.continueSince = 0;
    breakCaught_ = catchUnlessIgnored(SIGINT, onBreak, previousBreak_);
    continueCaught_ = catchUnlessIgnored(SIGCONT, onLineContinue, previousContinue_);
}

LineReadWatch::~LineReadWatch()
{
    if (continueCaught_)
        sigaction(SIGCONT, &previousContinue_, nullptr);
    if (breakCaught_)
        sigaction(SIGINT, &previousBreak_, nullptr);
}

bool LineReadWatch::interrupted() const
{
    return breakCaught_ && handling.breakSince != 0;
}

bool LineReadWatch::takeResumed()
{
    if (!continueCaught_ || handling.continueSince == 0)
        return false;
    handling.continueSince = 0;
    return true;
}
