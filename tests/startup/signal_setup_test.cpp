/*
 * Checks that after setupDaemonSignals() SIGTERM is blocked with its handler installed, and that
 * writing to a broken pipe returns an error instead of ending the process.
 */
#include "startup/signal_setup.h"

#include <cerrno>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

TEST(SignalSetupTest, TermStaysPendingAndBrokenPipeIsAnError) {
    setupDaemonSignals();
    ASSERT_EQ(raise(SIGTERM), 0);  // would end the test process if it were not blocked
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGTERM), 1);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With no reader left, the write fails with EPIPE.
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    close(fds[1]);

    struct sigaction current {};
    // A null new action only queries the current one.
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, &SignalHandler);
}
