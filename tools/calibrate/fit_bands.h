// Errors by the reference's temperature: an under-estimate when hot is what a
// reviewer looks for, and a mean over a whole trace hides it. Bands of equal,
// round width over the range of every session's references; figures per
// session and over all, with the configured and the fitted constants.
#pragma once

#include <string>
#include <vector>

namespace replay {

struct SessionFit;

struct BandFigures {
    size_t count = 0;
    double rmseBefore = 0, biasBefore = 0, rmseAfter = 0, biasAfter = 0;
};

struct BandReport {
    std::string selector;                           // by model: the vote selector whose models the groups are
    std::vector<double> edges;                      // bands + 1, rising; by model: the model numbers
    std::vector<std::string> names;                 // the sessions, then "all" when there are several
    std::vector<std::vector<BandFigures>> figures;  // [name][band]
    size_t bands() const { return selector.empty() ? (edges.empty() ? 0 : edges.size() - 1) : edges.size(); }
};

// Over every pass with a reference (fitted part and holdout); empty without references.
BandReport errorBands(const std::vector<SessionFit>& sessions);

// The same by the model vote selector `selector` chose at each pass, as replayed.
BandReport errorsByModel(const std::vector<SessionFit>& sessions, size_t selector, const std::string& name);

}  // namespace replay
