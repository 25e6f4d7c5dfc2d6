// The device's clocks as the C library gives them.
#include "platform/backend.h"

namespace platform {
namespace backend {

ClockSource& systemClock() {
    static CLibraryClock clock;
    return clock;
}

}  // namespace backend
}  // namespace platform
