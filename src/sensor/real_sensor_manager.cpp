#include "sensor/real_sensor_manager.h"
