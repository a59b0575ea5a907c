#include "platform/signal_cleanup.h"

#include <array>
#include <atomic>
#include <csignal>

namespace {

constexpr int kMaxCleanups = 8;
std::array<SignalCleanup, kMaxCleanups> cleanups{};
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
        cleanups[slot]();
}

void onFatalSignal(int signal_number)
{
    runSignalCleanups();
    // End the way the signal would have ended us, so the parent sees it.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void installHandlers()
{
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    std::array<bool, kFatalSignals.size()> handled{};
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        struct sigaction previous {};
        sigaction(kFatalSignals[i], nullptr, &previous);
        // A signal the parent told us to ignore stays ignored (nohup, background jobs), and
        // one a host process already handles stays its own (a fuzzer's timeout alarm).
        handled[i] = (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_DFL;
        if (handled[i])
            sigaddset(&action.sa_mask, kFatalSignals[i]);
    }
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        if (handled[i])
            sigaction(kFatalSignals[i], &action, nullptr);
    }
}

} // namespace

void addSignalCleanup(SignalCleanup cleanup)
{
    if (!handlersInstalled) {
        installHandlers();
        handlersInstalled = true;
    }
    int slot = cleanupCount.load();
    if (slot >= kMaxCleanups)
        return;
    cleanups[slot] = cleanup;
    cleanupCount.store(slot + 1);
}
