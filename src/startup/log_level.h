// Reads the debug log level from its property (platform::kDebugLevelProperty) once at start.
#pragma once

// Always 0. An unset property keeps the current level (0 at start).
int thermalLogInit();
