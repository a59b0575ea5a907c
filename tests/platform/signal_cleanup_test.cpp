#include "platform/signal_cleanup.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/run_program.h"

namespace {

void hostHandler(int) {}
void noCleanup(void*) {}

// Cleanups say on standard error that they ran; write is async-signal-safe.
void olderCleanup(void*)
{
    static const char said[] = "older\n";
    [[maybe_unused]] ssize_t put = write(STDERR_FILENO, said, sizeof said - 1);
}
void newerCleanup(void*)
{
    static const char said[] = "newer\n";
    [[maybe_unused]] ssize_t put = write(STDERR_FILENO, said, sizeof said - 1);
}

struct sigaction actionOf(int signal_number)
{
    struct sigaction action {};
    sigaction(signal_number, nullptr, &action);
    return action;
}

// Names on standard error what does not hold; the exit code says whether all of it did.
[[noreturn]] void takeOverWithAHostAround()
{
    struct sigaction host {};
    host.sa_handler = hostHandler;
    sigemptyset(&host.sa_mask);
    bool ok = sigaction(SIGALRM, &host, nullptr) == 0 && std::signal(SIGUSR2, SIG_IGN) != SIG_ERR
              && std::signal(SIGUSR1, SIG_DFL) != SIG_ERR;
    if (!ok)
        std::fputs("cannot set up the dispositions\n", stderr);

    addSignalCleanup(noCleanup);

    const auto check = [&ok](bool holds, const char* what) {
        if (!holds) {
            std::fprintf(stderr, "%s\n", what);
            ok = false;
        }
    };
    check(actionOf(SIGALRM).sa_handler == hostHandler, "SIGALRM lost the host's handler");
    check(actionOf(SIGUSR2).sa_handler == SIG_IGN, "SIGUSR2 is no longer ignored");
    const struct sigaction taken = actionOf(SIGUSR1);
    check(taken.sa_handler != SIG_DFL && taken.sa_handler != SIG_IGN, "SIGUSR1 was not taken over");
    _exit(ok ? 0 : 1);
}

// Raises the signal with two cleanups registered, as the program would meet it.
void raiseWithCleanups(int signal_number)
{
    // Whatever the test runner ignored would not be taken over.
    defaultSignalsForExec();
    // SIGQUIT, SIGXCPU and the faults would leave a core file.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    addSignalCleanup(olderCleanup);
    addSignalCleanup(newerCleanup);
    std::raise(signal_number);
}

} // namespace

// Only signals left at their default are taken over: a host's handler (a fuzzer's timeout
// alarm) and a parent's "ignore" stay as they were. The handlers go in once per process, and
// the dispositions must not leak into the other tests: a fresh run of this binary does it.
TEST(SignalCleanup, TakesOverOnlySignalsAtTheirDefault)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(takeOverWithAHostAround(), ::testing::ExitedWithCode(0), "^$");
}

// Each signal that ends a process unless handled, and that a user (kill), a limit or a fault
// may send, makes the recording whole first; only those that cannot be caught or stop rather
// than end it are left out.
TEST(SignalCleanup, TheListHoldsEverySignalThatEndsTheProcess)
{
    struct Case {
        const char* name;
        int signal_number;
    };
    const Case cases[] = {
        {"SIGINT", SIGINT},           {"SIGTERM", SIGTERM},
        {"SIGHUP", SIGHUP},           {"SIGQUIT", SIGQUIT},
        {"SIGPIPE", SIGPIPE},         {"SIGUSR1", SIGUSR1},
        {"SIGUSR2", SIGUSR2},         {"SIGALRM", SIGALRM},
        {"SIGXCPU", SIGXCPU},         {"SIGVTALRM", SIGVTALRM},
        {"SIGPROF", SIGPROF},         {"SIGPWR", SIGPWR},
        {"SIGSYS", SIGSYS},           {"SIGIO", SIGIO},
        {"SIGSTKFLT", SIGSTKFLT},     {"SIGABRT", SIGABRT},
        {"SIGSEGV", SIGSEGV},         {"SIGBUS", SIGBUS},
        {"SIGTRAP", SIGTRAP},         {"SIGFPE", SIGFPE},
        {"SIGILL", SIGILL},           {"SIGRTMIN", SIGRTMIN},
        {"SIGRTMIN+1", SIGRTMIN + 1}, {"SIGRTMAX-1", SIGRTMAX - 1},
        {"SIGRTMAX", SIGRTMAX},
    };
    const std::vector<int>& listed = fatalSignals();
    for (const Case& c : cases)
        EXPECT_EQ(std::count(listed.begin(), listed.end(), c.signal_number), 1) << c.name;
    // Every real-time signal, each once, and nothing the user cannot catch or that only stops.
    EXPECT_EQ(std::count_if(listed.begin(), listed.end(),
                            [](int s) { return s >= SIGRTMIN && s <= SIGRTMAX; }),
              SIGRTMAX - SIGRTMIN + 1);
    for (int left_out :
         {SIGKILL, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGCONT, SIGWINCH, SIGURG, SIGXFSZ})
        EXPECT_EQ(std::count(listed.begin(), listed.end(), left_out), 0) << strsignal(left_out);
}

// Whichever of the signals ends the program, the cleanups run, newest first, and the program
// then dies of that signal, as its parent should see. Each signal in a fresh run of this
// binary, where no other test has installed the handlers already.
TEST(SignalCleanup, EveryFatalSignalRunsTheCleanupsAndStillEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int signal_number : fatalSignals()) {
        SCOPED_TRACE(strsignal(signal_number));
        EXPECT_EXIT(raiseWithCleanups(signal_number), ::testing::KilledBySignal(signal_number),
                    "^newer\nolder\n$");
    }
}

namespace {

int secondSignal = 0;

// A cleanup that a second signal lands in, between its two lines.
void interruptedCleanup(void*)
{
    static const char begin[] = "begin\n";
    static const char end[] = "end\n";
    [[maybe_unused]] ssize_t put = write(STDERR_FILENO, begin, sizeof begin - 1);
    kill(getpid(), secondSignal);
    put = write(STDERR_FILENO, end, sizeof end - 1);
}

void raiseWithAnInterruptedCleanup(int second_signal)
{
    defaultSignalsForExec();
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    secondSignal = second_signal;
    addSignalCleanup(interruptedCleanup);
    std::raise(SIGTERM);
}

} // namespace

// Whichever signal lands while the cleanups run (a second Ctrl+C, a closed terminal), it
// waits for them: they run to their end, once, and the program dies of one of the two.
TEST(SignalCleanup, ASecondSignalWaitsForTheCleanupsToEnd)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int second : fatalSignals()) {
        SCOPED_TRACE(strsignal(second));
        const auto ended_by_either = [second](int wait_status) {
            return WIFSIGNALED(wait_status)
                   && (WTERMSIG(wait_status) == SIGTERM || WTERMSIG(wait_status) == second);
        };
        EXPECT_EXIT(raiseWithAnInterruptedCleanup(second), ended_by_either, "^begin\nend\n$");
    }
}

namespace {

// Registers olderCleanup and newerCleanup for two objects, then takes back newerCleanup of
// the first: only the one registered with both that cleanup and that context goes.
void raiseAfterARemoval()
{
    defaultSignalsForExec();
    static int first = 0;
    static int second = 0;
    addSignalCleanup(olderCleanup, &first);
    addSignalCleanup(newerCleanup, &first);
    addSignalCleanup(newerCleanup, &second);
    removeSignalCleanup(newerCleanup, &first);
    std::raise(SIGTERM);
}

} // namespace

// An object that goes before the run ends takes its cleanup back; the others still run,
// newest first.
TEST(SignalCleanup, ARemovedCleanupDoesNotRun)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(raiseAfterARemoval(), ::testing::KilledBySignal(SIGTERM), "^newer\nolder\n$");
}
