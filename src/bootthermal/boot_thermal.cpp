#include "bootthermal/boot_thermal.h"

BootThermal* BootThermal::getBootThermalInstance() {
    static BootThermal instance;
    return &instance;
}
