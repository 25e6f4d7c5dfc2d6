/*
 * Replays recorded passes through a newly built junction model to see what a set of constants
 * would have given. Each run first writes the constants into the shared document, then builds the
 * model from it, then feeds it time and zone readings pass by pass. Runs share the document,
 * device and clock, so they must not overlap.
 */
#include "tools/calibrate/fit/model_run.h"

#include <cstdio>
#include <string>
#include <utility>

#include <tinyxml2.h>

#include "junction/junction_temp_manager.h"
#include "tools/calibrate/fit/config_text.h"
#include "tools/offline/replay_device.h"

namespace replay {

// Everything is held by reference, so all five arguments must outlive this object.
ModelRun::ModelRun(tinyxml2::XMLDocument& document, const FitTarget& fitTarget, ReplayDevice& replayDevice,
                   ReplayClock& replayClock, const RecordedPasses& recorded)
    : doc(document), target(fitTarget), device(replayDevice), clock(replayClock), passes(recorded) {}

void ModelRun::run(const double* constants, size_t count, std::vector<double>& estimates) {
    ++runCount;
    // Exact text: the daemon's reader gets back the very double.
    for (const FitStep& step : target.steps) {
        std::vector<std::pair<size_t, std::string>> pieces;
        for (size_t c : step.constants) {
            char text[40];
            snprintf(text, sizeof text, "%.17g", constants[c]);
            pieces.emplace_back(target.constants[c].piece, text);
        }
        step.element->SetAttribute("input_values", replacePieces(step.values, pieces).c_str());
    }
    JunctionTempManager model(doc.FirstChildElement());
    const auto& temps = model.getJunctionTemps();
    const size_t stride = block();
    estimates.assign(stride * target.junctions.size(), 0.0);
    std::vector<const JunctionTemp*> junctions;
    for (const FittedJunction& j : target.junctions) {
        if (j.index >= temps.size()) return;
        junctions.push_back(temps[j.index].get());
    }
    const size_t width = passes.zoneWidth;
    for (size_t p = 0; p < count && p < passes.size(); ++p) {
        // Time and zones must be set before the update, which reads them. Passes go in recorded
        // order, as the model carries its history along.
        clock.setTraceMs(passes.times[p]);
        const int* row = &passes.zones[p * width];
        for (size_t z = 0; z < width; ++z) device.setZoneTemp(z, row[z]);
        model.updateAllJunctions(true, true, false, false);
        // The stride is the full number of passes even when count is smaller, and passes not run
        // stay 0. With 3 passes, junction 1's pass 2 is at index 5.
        for (size_t j = 0; j < junctions.size(); ++j) estimates[j * stride + p] = junctions[j]->value;
    }
}

}  // namespace replay
