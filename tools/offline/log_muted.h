// While alive, the daemon's code logs nothing (the fit builds and runs models
// whose lines do not belong in the replay's log).
#pragma once

#include "platform/log.h"

namespace replay {

class LogMuted {
  public:
    LogMuted() : was(platform::logDiscarding()) { platform::setLogDiscard(true); }
    ~LogMuted() { platform::setLogDiscard(was); }
    LogMuted(const LogMuted&) = delete;
    LogMuted& operator=(const LogMuted&) = delete;

  private:
    bool was;
};

}  // namespace replay
