#pragma once
// A test that cannot run on this build skips only where the build's options say
// so (docs/testing.md); anywhere else the same condition fails the test, so a
// host run never passes by leaving a test out.
#include <gtest/gtest.h>

// Set for cross builds (the armhf toolchain), whose tests run under an emulator.
#ifdef QUON_TEST_CROSS
inline constexpr bool kCrossBuild = true;
#else
inline constexpr bool kCrossBuild = false;
#endif

// -DQUON_TEST_NO_PTRACE=ON: the machine forbids ptrace, so strace cannot count.
#ifdef QUON_TEST_NO_PTRACE
inline constexpr bool kNoPtraceAllowed = true;
#else
inline constexpr bool kNoPtraceAllowed = false;
#endif

#define QUON_SKIP_WHERE_ALLOWED(allowed, reason)                                                     \
    do {                                                                                             \
        if (allowed) GTEST_SKIP() << reason;                                                         \
        FAIL() << reason << " (this build has no option that allows the skip; see docs/testing.md)"; \
    } while (0)
