// Reads the debug log level from "sys.quon_thermal.debug.level" once at start.
#pragma once

// Always 0. An unset property keeps the current level (0 at start).
int thermalLogInit();
