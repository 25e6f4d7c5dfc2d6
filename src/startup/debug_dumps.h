// The read-only dumps of the command line, for an engineer at an adb shell:
// -o shows the thermal zones and the configuration as the daemon loads it,
// -r the lifespan driver's reserved record and day data. Neither writes to a
// node; each returns false when it could read nothing at all.
#pragma once

#include <cstdio>

bool dumpThermalInfo(FILE* out);
bool dumpReservedInfo(FILE* out);
