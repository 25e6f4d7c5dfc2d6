// The start-up path of a host process: start_quon_thermal (entry.cpp) runs the
// three stages on a detached thread of this function, without the boot wait.
#pragma once

void* startQuonThermalThread(void* arg);

extern "C" void start_quon_thermal(void* arg);
