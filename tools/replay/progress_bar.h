// A progress bar on standard error, redrawn only when the shown percentage
// changes, so that it costs nothing measurable on long traces.
#pragma once

#include <cstdint>

namespace replay {

class ProgressBar {
  public:
    // Off when not enabled, when standard error is not a terminal, or when the
    // total is unknown or too small to be worth a bar.
    ProgressBar(int64_t totalBytes, bool enabled);
    ~ProgressBar();

    bool active() const { return shown; }
    void update(uint64_t doneBytes);
    // Clears the bar.
    void finish();

  private:
    int64_t total;
    bool shown;
    int lastPercent = -1;
};

}  // namespace replay
