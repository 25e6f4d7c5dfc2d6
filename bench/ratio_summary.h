// Prints the console report as usual and keeps each benchmark's time per
// iteration, so the suite can close with the ratios of measured work to its
// baseline from the same run.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

struct RatioLine {
    const char* label;
    const char* measured;  // benchmark names
    const char* baseline;
    double goal;  // 0: no goal, shown for information
    // A benchmark timing both in alternation (counters "ratio", "measured_ns",
    // "baseline_ns"); preferred when it ran. May be null.
    const char* paired;
};

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}
    void ReportRuns(const std::vector<Run>& reports) override;

    // Real time per iteration in ns: the median when repetitions ran, else the
    // single run; false when the benchmark did not run or failed.
    bool nsPerIteration(const std::string& name, double& ns) const;
    bool counter(const std::string& name, const std::string& counterName, double& value) const;

    // One line per ratio; returns how many goals were missed.
    int printSummary(std::ostream& out, const std::vector<RatioLine>& ratios) const;

  private:
    struct Result {
        double ns = 0;
        bool fromMedian = false;
        std::map<std::string, double> counters;
    };
    std::map<std::string, Result> results_;
};
