// Host clocks: the machine's own, with the wall clock shifted by
// $QUON_THERMAL_TIME_OFFSET_S seconds to bring day and hour changes closer.
#include <cstdlib>

#include "platform/backend.h"

namespace platform {
namespace backend {
namespace {

int64_t wallOffsetNs() {
    static const int64_t offset = []() -> int64_t {
        const char* text = getenv("QUON_THERMAL_TIME_OFFSET_S");
        if (text == nullptr || text[0] == '\0') return static_cast<int64_t>(0);
        return static_cast<int64_t>(strtoll(text, nullptr, 10)) * 1000000000;
    }();
    return offset;
}

class SystemClock : public CLibraryClock {
  public:
    int64_t wallNs() override { return CLibraryClock::wallNs() + wallOffsetNs(); }
};

}  // namespace

ClockSource& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace backend
}  // namespace platform
