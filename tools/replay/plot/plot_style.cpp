#include "tools/replay/plot/plot_style.h"

#include <functional>

#include "junction/junction_temp_manager.h"

namespace replay {
namespace {

// Qualitative palettes without red, which marks the closed cycles. Zones are
// thin solid lines; junctions dashed and thicker, in darker colours.
const char* const kZoneColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b",
                                    "#e377c2", "#7f7f7f", "#17becf", "#bcbd22"};
const char* const kJunctionColours[] = {"#00008b", "#e6ab02", "#8b008b", "#008080", "#ff1493", "#556b2f"};

// Per junction: whether its inputs lead, through formula selectors and other
// junctions, to a source for which `leaf` says yes. Selectors with a built-in
// function end the search there, with leaf's answer.
std::vector<bool> junctionsReaching(const JunctionTempManager& model, const std::function<bool(int)>& leaf) {
    const auto& selectors = model.getVirtualSensors();
    const auto& temps = model.getJunctionTemps();
    // 0 unknown, 1 being visited (a loop through history reads adds nothing), 2 no, 3 yes.
    std::vector<int> selectorState(selectors.size(), 0);
    std::vector<int> junctionState(temps.size(), 0);
    std::function<bool(int)> reaches = [&](int source) -> bool {
        if (source < 0) return false;
        if (source < kVirtualSensorSourceBase) return leaf(source);
        std::vector<int>* states = &selectorState;
        const JunctionInputPairs* pairs = nullptr;
        size_t index = 0;
        if (source >= kJunctionTempSourceBase) {
            index = static_cast<size_t>(source - kJunctionTempSourceBase);
            if (index >= temps.size()) return false;
            states = &junctionState;
            pairs = &temps[index]->inputs;
        } else {
            index = static_cast<size_t>(source - kVirtualSensorSourceBase);
            if (index >= selectors.size()) return false;
            if (!selectors[index]->updateFunc.empty()) return leaf(source);
            pairs = &selectors[index]->inputs;
        }
        int& state = (*states)[index];
        if (state != 0) return state == 3;
        state = 1;
        bool found = false;
        for (const auto& pair : *pairs) found = found || reaches(pair.first);
        state = found ? 3 : 2;
        return found;
    };
    std::vector<bool> result;
    for (size_t j = 0; j < temps.size(); ++j) result.push_back(reaches(kJunctionTempSourceBase + static_cast<int>(j)));
    return result;
}

}  // namespace

std::vector<bool> temperatureJunctions(const JunctionTempManager& model) {
    const size_t zones = model.getRealSensors().size();
    return junctionsReaching(model, [zones](int source) {
        return source < kVirtualSensorSourceBase && static_cast<size_t>(source) < zones;
    });
}

std::vector<bool> voteJunctions(const JunctionTempManager& model) {
    const auto& selectors = model.getVirtualSensors();
    return junctionsReaching(model, [&selectors](int source) {
        if (source < kVirtualSensorSourceBase) return false;
        const size_t index = static_cast<size_t>(source - kVirtualSensorSourceBase);
        return index < selectors.size() && selectors[index]->updateFunc == JunctionTempManager::kDecideWhichModel;
    });
}

const char* zoneColour(size_t i) { return kZoneColours[i % zoneColourCount()]; }
const char* junctionColour(size_t i) { return kJunctionColours[i % junctionColourCount()]; }
size_t zoneColourCount() { return sizeof kZoneColours / sizeof kZoneColours[0]; }
size_t junctionColourCount() { return sizeof kJunctionColours / sizeof kJunctionColours[0]; }

}  // namespace replay
