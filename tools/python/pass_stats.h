// What a fleet needs of a replay's passes and cycles, gathered as they run
// instead of read back from junctions.csv and cycles.csv (which take a worker
// longer to parse than the replay takes to run): the largest value of chosen
// columns, the passes above thresholds and the load spectrum. Every figure is
// that of the files: values as junctions.csv rounds them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/replay/replay_engine.h"

namespace pyquon {

class PassStats : public replay::ReplayObserver {
  public:
    // `request`: {"columns": [name...], "above": [[name, target]...], "range_edges": [...],
    // "mean_edges": [...]}; names are junctions.csv's column names.
    explicit PassStats(const nlohmann::json& request);

    int onStart(const JunctionTempManager& junctions, size_t zoneCount, std::string& error) override;
    void onPass(const replay::ReplayPass& pass) override;
    void onCycle(const replay::ReplayCycle& cycle) override;

    // {"max": {name: value}, "above": [[name, target, passes]...], "spectrum": [[count...]...]}
    nlohmann::json result() const;

  private:
    struct Threshold {
        std::string column;
        double target;
        int index = -1;
        uint64_t passes = 0;
    };
    std::vector<std::string> columns;
    std::vector<int> columnIndex;
    std::vector<double> maxima;
    std::vector<bool> seen;
    std::vector<Threshold> thresholds;
    std::vector<double> rangeEdges;
    std::vector<double> meanEdges;
    std::vector<std::vector<uint64_t>> spectrum;
};

}  // namespace pyquon
