/*
 * Redraws one line on standard error in place: update() starts with a carriage return, finish()
 * blanks the line and turns the bar off, so a second finish(), such as the destructor's, does
 * nothing.
 */
#include "tools/replay/progress_bar.h"

#include <cstdio>

#include <unistd.h>

namespace replay {
namespace {
constexpr int64_t kWorthABar = 4 << 20;
constexpr int kWidth = 40;
}  // namespace

ProgressBar::ProgressBar(int64_t totalBytes, bool enabled)
    : total(totalBytes), shown(enabled && totalBytes >= kWorthABar && isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::update(uint64_t doneBytes) {
    if (!shown) return;
    int percent = static_cast<int>(static_cast<double>(doneBytes) * 100.0 / static_cast<double>(total));
    if (percent > 100) percent = 100;
    if (percent == lastPercent) return;
    lastPercent = percent;
    char bar[kWidth + 1];
    // Rounds down: 57% fills 22 of 40 cells.
    int filled = percent * kWidth / 100;
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
    bar[kWidth] = '\0';
    fprintf(stderr, "\rreplay [%s] %3d%%", bar, percent);
    fflush(stderr);
}

void ProgressBar::finish() {
    if (!shown) return;
    shown = false;
    // The drawn line is 54 characters long; 56 blanks cover it.
    fprintf(stderr, "\r%*s\r", kWidth + 16, "");
    fflush(stderr);
}

}  // namespace replay
