// The two exported entry points of libquon-thermal: main for the stand-alone
// daemon and start_quon_thermal for a host process.
#include <cstdio>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/log.h"
#include "startup/boot_wait.h"
#include "startup/command_line.h"
#include "startup/debug_dumps.h"
#include "startup/init_thread.h"
#include "startup/log_level.h"
#include "startup/quon_thermal_manager.h"
#include "startup/signal_setup.h"

namespace {
constexpr const char* kTag = "QuonThermal:Server";
}

int main(int argc, char** argv) {
    // Without the privilege (a host build) the daemon simply keeps its priority.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(getpid()), -20);
    if (parse_commandline(argc, argv) == 0) {
        print_help();
        return 0;
    }
    if (outputConfig != 0 || functionTest != 0 || reservedTest != 0) {
        // The dumps only read; a requested one that found nothing fails the run.
        bool found = true;
        if (outputConfig != 0) found = dumpThermalInfo(stdout) && found;
        if (reservedTest != 0) found = dumpReservedInfo(stdout) && found;
        return found ? 0 : 1;
    }

    setupDaemonSignals();
    thermalLogInit();
    QuonThermalManager* manager = QuonThermalManager::getQuonThermalInstance();
    manager->FirstStageInit();
    waitForBootComplete();
    manager->SecondStageInit();
    QLOGI(kTag, "%s() %d: init done! start pre action");
    manager->PreAction();
    QLOGI(kTag, "%s() %d: preaAction done! start died loop");
    for (;;) pause();
}

extern "C" void start_quon_thermal(void* /*arg*/) {
    QLOGI(kTag, "%s() %d: start quon_thermal");
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, startQuonThermalThread, nullptr);
    if (rc == 0) {
        pthread_detach(thread);
    } else {
        QLOGE(kTag, "%s() %d: create init thread failed rc:%d", rc);
    }
    QLOGI(kTag, "%s() %d: create init thread");
}
