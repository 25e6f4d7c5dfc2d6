// Waits for "sys.boot_completed" to start with '1', looking once a second,
// for at most 600 seconds; start-up goes on either way.
#pragma once

constexpr int kBootWaitLimitSeconds = 600;

void waitForBootComplete();
