// SIGTERM never ends the daemon and a write to a closed pipe fails instead of
// killing it.
#pragma once

void SignalHandler(int sig);

// Blocks SIGTERM in the calling thread (threads created later inherit the
// mask), installs SignalHandler for it and ignores SIGPIPE. Call before any
// other thread exists.
void setupDaemonSignals();
