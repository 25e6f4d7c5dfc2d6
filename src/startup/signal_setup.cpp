/*
 * Pairs the SIGTERM block with an empty handler, so a thread that unblocks the signal runs a
 * no-op.
 */
#include "startup/signal_setup.h"

#include <pthread.h>
#include <signal.h>

void SignalHandler(int /*sig*/) {}

void setupDaemonSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGTERM, SignalHandler);
    signal(SIGPIPE, SIG_IGN);
}
