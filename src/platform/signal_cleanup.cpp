#include "platform/signal_cleanup.h"

#include <array>
#include <atomic>
#include <csignal>
#include <vector>

namespace {

std::vector<int> makeFatalSignals()
{
    std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGXCPU, SIGVTALRM, SIGPROF, SIGPWR, SIGSYS,  SIGIO,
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
std::array<RegisteredCleanup, kMaxCleanups> cleanups{};
std::atomic<int> cleanupCount{0};
std::atomic<bool> cleanupsRan{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads them");
bool handlersInstalled = false;

// Runs every registered cleanup once, newest first; a later call does nothing.
void runSignalCleanups()
{
    if (cleanupsRan.exchange(true))
        return;
    for (int slot = cleanupCount.load() - 1; slot >= 0; --slot)
        cleanups[slot].cleanup(cleanups[slot].context);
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
    const std::vector<int>& signals = fatalSignals();
    std::vector<bool> handled(signals.size());
    for (std::size_t i = 0; i < signals.size(); ++i) {
        struct sigaction previous {};
        sigaction(signals[i], nullptr, &previous);
        // A signal the parent told us to ignore stays ignored (nohup, background jobs), and
        // one a host process already handles stays its own (a fuzzer's timeout alarm).
        handled[i] = (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
        if (handled[i])
            sigaddset(&action.sa_mask, signals[i]);
    }
    for (std::size_t i = 0; i < signals.size(); ++i) {
        if (handled[i])
            sigaction(signals[i], &action, nullptr);
    }
}

} // namespace

const std::vector<int>& fatalSignals()
{
    static const std::vector<int> signals = makeFatalSignals();
    return signals;
}

void addSignalCleanup(SignalCleanup cleanup, void* context)
{
    if (!handlersInstalled) {
        installHandlers();
        handlersInstalled = true;
    }
    int slot = cleanupCount.load();
    if (slot >= kMaxCleanups)
        return;
    cleanups[slot] = RegisteredCleanup{cleanup, context};
    cleanupCount.store(slot + 1);
}
