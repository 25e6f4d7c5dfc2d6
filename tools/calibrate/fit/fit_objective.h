// What a fit minimises: over the chosen passes, the weighted mean of the
// squared error, or with a Huber loss of delta, of the error's square while it
// is within delta and of its growth in proportion beyond (so that a glitch
// counts like a large error, not like a huge one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace replay {

class ModelRun;

struct FitData {
    std::vector<size_t> passes;      // pass numbers, rising
    std::vector<double> references;  // one per pass
    std::vector<double> weights;     // one per pass, mean 1
    size_t size() const { return passes.size(); }
};

// The residual whose square is the loss of error `error`: the error itself
// within delta (or without a loss), else sign(e) * sqrt(2 delta |e| - delta^2).
double robustResidual(double error, double huberDelta);

// Weighted mean loss of `estimates` (indexed by pass) against the data.
double fitCost(const FitData& data, const std::vector<double>& estimates, double huberDelta);

// Weights that spread the passes evenly over the references' range: the range
// in `bins` equal bins, each pass weighted by 1 / (passes in its bin), scaled
// to a mean of 1. Bins are those of `rangeFrom` (so the holdout is weighted as
// the fitted part is).
std::vector<double> temperatureWeights(const std::vector<double>& references, const std::vector<double>& rangeFrom,
                                       int bins);

}  // namespace replay
