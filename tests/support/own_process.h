// Runs a piece of a test in a child process of its own. Some code builds the
// process-wide managers once (a replay, the configuration checker, the
// configuration singleton): each run needs a fresh process, and the test
// binary's own process stays as it was for the tests after it.
#pragma once

#include <cstdio>
#include <functional>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

// The test fails when a check in `body` failed or the child did not exit normally.
inline void runInOwnProcess(const std::function<void()>& body) {
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        body();
        fflush(stdout);
        fflush(stderr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child's checks failed (see above), status " << status;
}
