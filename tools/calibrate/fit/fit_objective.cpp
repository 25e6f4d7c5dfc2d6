/*
 * Scores model estimates against reference readings and builds the weights for that score. fitCost
 * passes each error through robustResidual and squares what comes back, so one formula serves the
 * plain and the Huber loss. temperatureWeights needs no estimates and returns weights in the form
 * FitData holds.
 */
#include "tools/calibrate/fit/fit_objective.h"

#include <algorithm>
#include <cmath>

namespace replay {

double robustResidual(double error, double huberDelta) {
    if (huberDelta <= 0 || std::fabs(error) <= huberDelta) return error;
    // With delta 2, an error of 5 gives sqrt(20 - 4) = 4, a loss of 16 instead of 25; at an error
    // of 2 both branches give 2.
    const double r = std::sqrt(2 * huberDelta * std::fabs(error) - huberDelta * huberDelta);
    return error < 0 ? -r : r;
}

double fitCost(const FitData& data, const std::vector<double>& estimates, double huberDelta) {
    double sum = 0;
    double weight = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        const double r = robustResidual(estimates[data.passes[i]] - data.references[i], huberDelta);
        sum += data.weights[i] * r * r;
        weight += data.weights[i];
    }
    return weight > 0 ? sum / weight : 0;
}

std::vector<double> temperatureWeights(const std::vector<double>& references, const std::vector<double>& rangeFrom,
                                       int bins) {
    std::vector<double> weights(references.size(), 1.0);
    if (rangeFrom.empty() || references.empty() || bins < 1) return weights;
    const auto extremes = std::minmax_element(rangeFrom.begin(), rangeFrom.end());
    const double low = *extremes.first;
    const double width = (*extremes.second - low) / bins;
    if (!(width > 0)) return weights;
    auto binOf = [&](double v) {
        // The clamp is needed even for the highest value: with 20 to 60 in 4 bins, 60 computes to
        // bin 4 and is moved to 3.
        int b = static_cast<int>(std::floor((v - low) / width));
        return std::max(0, std::min(bins - 1, b));
    };
    std::vector<double> counts(static_cast<size_t>(bins), 0);
    for (double v : rangeFrom) counts[static_cast<size_t>(binOf(v))] += 1;
    double total = 0;
    for (size_t i = 0; i < references.size(); ++i) {
        const double c = counts[static_cast<size_t>(binOf(references[i]))];
        // A reference in a bin that rangeFrom left empty gets weight 0 and so has no say in the
        // score.
        weights[i] = c > 0 ? 1.0 / c : 0.0;
        total += weights[i];
    }
    if (total <= 0) return std::vector<double>(references.size(), 1.0);
    const double scale = static_cast<double>(references.size()) / total;
    for (double& w : weights) w *= scale;
    return weights;
}

}  // namespace replay
