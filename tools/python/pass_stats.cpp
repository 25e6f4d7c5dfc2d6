/*
 * Gathers column maxima, counts of passes above targets and a two-way histogram of temperature
 * cycles while a replay runs. The constructor parses the request and sizes the histogram, onStart
 * turns column names into positions in each pass's values, and onPass and onCycle then accumulate
 * into members that result turns into JSON. onStart has to come before onPass and result, since it
 * sizes the arrays they index. Accumulation works on raw doubles; conversion to the written form
 * is left to result and to values close to a target, which spares formatting each value of every
 * pass.
 */
#include "tools/python/pass_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "junction/junction_temp_manager.h"
#include "lifespan/lifespan.h"
#include "tools/offline/number_format.h"

namespace pyquon {
namespace {

// The value junctions.csv holds for v.
double asWritten(double v) {
    char text[replay::kNumberTextMax + 1];
    text[replay::formatMilli(v, text)] = '\0';
    return strtod(text, nullptr);
}

// The bin of v among ascending edges (the last bin includes its right edge), or -1 outside.
int binOf(const std::vector<double>& edges, double v) {
    // The comparisons are negated so that a NaN, which fails both, also lands outside.
    if (edges.size() < 2 || !(v >= edges.front()) || !(v <= edges.back())) return -1;
    const auto upper = std::upper_bound(edges.begin(), edges.end(), v);
    // With edges 0, 10, 20, a value of 10 has its upper bound at index 2 and goes to bin 1; 20
    // gives index 3, so bin 2, which the next line pulls back to 1.
    const long bin = static_cast<long>(upper - edges.begin()) - 1;
    return static_cast<int>(std::min<long>(bin, static_cast<long>(edges.size()) - 2));
}

// JSON numbers cannot express infinity, so open-ended edges come as strings: "-inf" is the lower
// one and any other string counts as the upper.
double edge(const nlohmann::json& e) {
    if (!e.is_string()) return e.get<double>();
    return e.get<std::string>() == "-inf" ? -HUGE_VAL : HUGE_VAL;
}

}  // namespace

PassStats::PassStats(const nlohmann::json& request) {
    for (const auto& c : request.value("columns", nlohmann::json::array())) columns.push_back(c.get<std::string>());
    for (const auto& t : request.value("above", nlohmann::json::array())) {
        thresholds.push_back(Threshold{t.at(0).get<std::string>(), t.at(1).get<double>()});
    }
    for (const auto& e : request.value("range_edges", nlohmann::json::array())) rangeEdges.push_back(edge(e));
    for (const auto& e : request.value("mean_edges", nlohmann::json::array())) meanEdges.push_back(edge(e));
    // N edges bound N - 1 bins. With fewer than two edges on either axis binOf returns -1, so
    // onCycle never indexes the empty histogram.
    const size_t rows = rangeEdges.size() > 1 ? rangeEdges.size() - 1 : 0;
    const size_t cols = meanEdges.size() > 1 ? meanEdges.size() - 1 : 0;
    spectrum.assign(rows, std::vector<uint64_t>(cols, 0));
}

int PassStats::onStart(const JunctionTempManager& junctions, size_t, std::string&) {
    // junctions.csv's order after the time: real inputs, selectors, junctions.
    std::vector<std::string> names;
    for (const auto& input : junctions.getRealSensors()) names.push_back(input->name);
    for (const auto& selector : junctions.getVirtualSensors()) names.push_back(selector->name);
    for (const auto& temp : junctions.getJunctionTemps()) names.push_back(temp->name);
    // A position in `names` is used directly as an index into a pass's values, so the three loops
    // above must keep that order. An unknown or empty name gives -1 and is skipped from then on.
    auto indexOf = [&names](const std::string& name) {
        const auto found = std::find(names.begin(), names.end(), name);
        return found == names.end() || name.empty() ? -1 : static_cast<int>(found - names.begin());
    };
    // Appends without clearing, so one object serves one replay.
    for (const std::string& c : columns) columnIndex.push_back(indexOf(c));
    maxima.assign(columns.size(), 0.0);
    seen.assign(columns.size(), false);
    for (Threshold& t : thresholds) t.index = indexOf(t.column);
    return replay::kReplayDone;
}

void PassStats::onPass(const replay::ReplayPass& pass) {
    for (size_t i = 0; i < columnIndex.size(); ++i) {
        if (columnIndex[i] < 0) continue;
        const double v = pass.values[columnIndex[i]];
        // `seen` lets the first value in whatever its sign; compared with the initial 0.0 alone, a
        // column that stays at -5 would report 0.
        if (!seen[i] || v > maxima[i]) maxima[i] = v;
        seen[i] = true;
    }
    for (Threshold& t : thresholds) {
        if (t.index < 0) continue;
        const double v = pass.values[t.index];
        // Only a value within rounding of the target needs its written form.
        if (v > t.target + 0.001 || (v > t.target && asWritten(v) > t.target)) ++t.passes;
    }
}

void PassStats::onCycle(const replay::ReplayCycle& cycle) {
    const LifespanCycle& c = cycle.cycle;
    const double lower = std::min(static_cast<double>(c.startTemp), static_cast<double>(c.turnTemp));
    const int r = binOf(rangeEdges, c.tempDiff);
    // The mean is the lower end plus half the range, whichever way the cycle ran: 40 to 70 and 70
    // to 40, each with a tempDiff of 30, both give 55.
    const int m = binOf(meanEdges, lower + c.tempDiff / 2.0);
    if (r >= 0 && m >= 0) ++spectrum[static_cast<size_t>(r)][static_cast<size_t>(m)];
}

nlohmann::json PassStats::result() const {
    nlohmann::json maxOut = nlohmann::json::object();
    for (size_t i = 0; i < columns.size(); ++i) {
        // A column that was not found, or that saw no pass, is left out instead of being reported
        // as 0.
        if (columnIndex[i] >= 0 && seen[i]) maxOut[columns[i]] = asWritten(maxima[i]);
    }
    nlohmann::json above = nlohmann::json::array();
    for (const Threshold& t : thresholds) {
        // Unknown columns are dropped here too, so entries must be matched to the request by name
        // and target, not by position.
        if (t.index >= 0) above.push_back({t.column, t.target, t.passes});
    }
    return {{"max", maxOut}, {"above", above}, {"spectrum", spectrum}};
}

}  // namespace pyquon
