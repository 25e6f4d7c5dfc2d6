/*
 * Gathers a time in nanoseconds and the counters of benchmarks as their runs are reported, then
 * sets measured work against its baseline in a closing table. Both halves meet in results_, which
 * ReportRuns() fills and the two lookups read, so printSummary() has to come after the runs. A
 * pair timed in alternation takes precedence over the quotient of two separate benchmarks, and a
 * line with neither shows as not run.
 */
#include "ratio_summary.h"

#include <cstdio>

namespace {

double toNs(double value, benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kSecond: return value * 1e9;
        case benchmark::kMillisecond: return value * 1e6;
        case benchmark::kMicrosecond: return value * 1e3;
        default: return value;
    }
}

// Picks the unit by size, so 1500 gives "1.50 us" and 999 stays "999.0 ns".
std::string humanTime(double ns) {
    char text[32];
    if (ns >= 1e6) {
        snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    } else if (ns >= 1e3) {
        snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    } else {
        snprintf(text, sizeof text, "%.1f ns", ns);
    }
    return text;
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& reports) {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
        // Skipped before the lookup in results_, which would create an entry and make a failed
        // benchmark look as if it had run.
        if (run.error_occurred) continue;
        // Keyed by the registered name alone: iteration counts, repetitions
        // and aggregates only decorate it.
        const std::string& name = run.run_name.function_name;
        Result& result = results_[name];
        bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !median) continue;
        // A median replaces what single runs left, and later single runs cannot overwrite it;
        // without a median, the last single run stands.
        if (!median && result.fromMedian) continue;
        result.ns = toNs(run.GetAdjustedRealTime(), run.time_unit);
        result.fromMedian = median;
        for (const auto& counter : run.counters) result.counters[counter.first] = counter.second.value;
    }
}

bool RatioReporter::nsPerIteration(const std::string& name, double& ns) const {
    auto it = results_.find(name);
    if (it == results_.end()) return false;
    ns = it->second.ns;
    return true;
}

bool RatioReporter::counter(const std::string& name, const std::string& counterName, double& value) const {
    auto it = results_.find(name);
    if (it == results_.end()) return false;
    auto found = it->second.counters.find(counterName);
    if (found == it->second.counters.end()) return false;
    value = found->second;
    return true;
}

int RatioReporter::printSummary(std::ostream& out, const std::vector<RatioLine>& ratios) const {
    int missed = 0;
    out << "\nRatios to the baseline measured in the same run (times per pass, replay, sample or call";
    bool anyMedian = false;
    for (const auto& entry : results_) anyMedian = anyMedian || entry.second.fromMedian;
    out << (anyMedian ? ", medians of the repetitions):\n" : "):\n");
    char line[256];
    for (const RatioLine& entry : ratios) {
        double measured = 0;
        double baseline = 0;
        double ratio = 0;
        const char* how = "separate runs";
        // The null test comes first because counter() builds a std::string from the name. With
        // repetitions the ratio is the median of the ratios, so it need not equal the quotient of
        // the two printed times.
        if (entry.paired != nullptr && counter(entry.paired, "ratio", ratio) &&
            counter(entry.paired, "measured_ns", measured) && counter(entry.paired, "baseline_ns", baseline)) {
            how = "alternating";
        } else if (nsPerIteration(entry.measured, measured) && nsPerIteration(entry.baseline, baseline) &&
                   baseline > 0) {
            ratio = measured / baseline;
        } else {
            snprintf(line, sizeof line, "  %-50s  not run\n", entry.label);
            out << line;
            continue;
        }
        std::string verdict;
        if (entry.goal > 0) {
            char goal[48];
            // The unrounded ratio decides: 1.504 against a goal of 1.50 prints as 1.50 and still
            // counts as missed.
            bool met = ratio <= entry.goal;
            snprintf(goal, sizeof goal, "goal <= %.2f: %s", entry.goal, met ? "met" : "MISSED");
            verdict = goal;
            if (!met) ++missed;
        }
        snprintf(line, sizeof line, "  %-50s %6.2f  (%s / %s, %s)  %s\n", entry.label, ratio,
                 humanTime(measured).c_str(), humanTime(baseline).c_str(), how, verdict.c_str());
        out << line;
    }
    return missed;
}
