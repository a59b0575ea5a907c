#include "platform/signal_cleanup.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

void hostHandler(int) {}
void noCleanup() {}

struct sigaction actionOf(int signal_number)
{
    struct sigaction action {};
    sigaction(signal_number, nullptr, &action);
    return action;
}

} // namespace

// Only signals left at their default are taken over: a host's handler (a fuzzer's timeout
// alarm) and a parent's "ignore" stay as they were.
TEST(SignalCleanup, TakesOverOnlySignalsAtTheirDefault)
{
    struct sigaction host {};
    host.sa_handler = hostHandler;
    sigemptyset(&host.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &host, nullptr), 0);
    ASSERT_NE(std::signal(SIGUSR2, SIG_IGN), SIG_ERR);
    ASSERT_NE(std::signal(SIGUSR1, SIG_DFL), SIG_ERR);

    addSignalCleanup(noCleanup);

    EXPECT_EQ(actionOf(SIGALRM).sa_handler, hostHandler);
    EXPECT_EQ(actionOf(SIGUSR2).sa_handler, SIG_IGN);
    const struct sigaction taken = actionOf(SIGUSR1);
    EXPECT_NE(taken.sa_handler, SIG_DFL);
    EXPECT_NE(taken.sa_handler, SIG_IGN);
}
