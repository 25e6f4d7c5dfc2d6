// The per-pass path of JunctionTempManager. It runs once per polling period on
// the heavy thread and must not allocate: histories are fixed rings, formula
// inputs go through one reserved scratch vector, node text is formatted on the
// stack, and detailed lines are formatted only at their debug level.
#include <algorithm>
#include <climits>
#include <cstdio>

#include "core/internal_status_manager.h"
#include "junction/junction_constants.h"
#include "junction/junction_temp_manager.h"
#include "platform/debug_level.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "utils/numeric.h"
#include "utils/thermal_utils.h"

// The order of the steps decides what offset 0 means. Real inputs are recorded first, then
// selectors, then junction temperatures, so a pair with offset 0 sees this pass's value of
// anything recorded before it. For an object handled later, the slot still holds what was last
// written there, hisLength passes ago, or initValue after a reset.
void JunctionTempManager::updateAllJunctions(bool updateRealSensors, bool updateVirtualSensors, bool writeNodes,
                                             bool publishUpdate) {
    if (hisLength < 1) {
        QLOGE(kJunctionTag, "%s() %d: no history configured, skip pass\n");
        return;
    }
    const uint64_t now = get_boot_time_ms();
    // Substitute for implausible readings: the previous pass's mean, taken before
    // the slot moves. Most passes need none, so it is found at the first
    // implausible reading, unless a history of one slot is about to be overwritten.
    hisIndex %= hisLength;
    // The % operator keeps the sign of the dividend, so an index of -1 with 10 slots stays -1 and
    // becomes 9 here.
    if (hisIndex < 0) hisIndex += hisLength;
    const size_t previousSlot = static_cast<size_t>(hisIndex);
    bool haveAverage = hisLength == 1;
    double average = haveAverage ? averageAtSlot(previousSlot) : 0.0;
    hisIndex = (hisIndex + 1) % hisLength;
    // lastPassTime starts at 0, so the first pass measures from boot: at 95000 ms it resets the
    // histories, at 12000 ms it does not and records into slot 1.
    const uint64_t elapsed = now - static_cast<uint64_t>(lastPassTime);
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kJunctionTag, "%s() %d: curTime:%lld last:%lld diff:%lld\n", static_cast<long long>(now),
              static_cast<long long>(lastPassTime), static_cast<long long>(elapsed));
    }
    // Also taken when the clock went backwards (the difference wraps).
    if (elapsed > kResetGapMs) {
        QLOGI(kJunctionTag, "%s() %d: time pass %llu ms, reset hisvalue\n", static_cast<unsigned long long>(elapsed));
        // The substitute stays the mean from before the gap.
        if (!haveAverage) average = averageAtSlot(previousSlot);
        haveAverage = true;
        resetHisValue();
    }
    lastPassTime = static_cast<int64_t>(now);
    // Taken after the possible reset, which moves hisIndex back to 0; an earlier copy would point
    // at another slot.
    const size_t slot = static_cast<size_t>(hisIndex);

    if (updateRealSensors) {
        for (size_t i = 0; i < realSensors.size(); ++i) {
            JunctionRealSensor& input = *realSensors[i];
            // A failed read leaves 0.0 in value, which then goes through the range test like a
            // reading: a range of 10 to 120 replaces it, a range of 0 to 120 records it.
            int rc = input.updateValue();
            if (rc < 0) QLOGE(kJunctionTag, "%s() %d: update realSensor:%s error:%d\n", input.name.c_str(), rc);
            // An input that was never built has no range: its value is kept as it is.
            if (input.enabled && (input.value < static_cast<double>(input.rangeLow) ||
                                  input.value > static_cast<double>(input.rangeHigh))) {
                if (!haveAverage) {
                    // Earlier inputs of this pass may already be recorded, but the mean is still
                    // the previous pass's: with two or more slots, previousSlot is never the slot
                    // being filled.
                    average = averageAtSlot(previousSlot);
                    haveAverage = true;
                }
                QLOGE(kJunctionTag, "%s() %d: sensor:%s value:%f overflow, change to:%f\n", input.name.c_str(),
                      input.value, average);
                // Called before the assignment below, so the observer gets both the rejected
                // reading and its replacement.
                if (substitutionObserver) substitutionObserver(JunctionSubstitution{i, input.value, average});
                input.value = average;
            }
            realSensorHistory[i][slot] = input.value;
            if (getThermalDebugLogLevel() >= 1) {
                QLOGI(kJunctionTag, "%s() %d: update realSensor:%s to %f\n", input.name.c_str(), input.value);
            }
        }
    }

    for (size_t i = 0; i < virtualSensors.size(); ++i) {
        JunctionVirtualSensor& selector = *virtualSensors[i];
        if (updateVirtualSensors) {
            // A function name takes precedence over the selector's inputs. An unknown name leaves
            // the old value in place, and that value is recorded again below.
            if (!selector.updateFunc.empty()) {
                if (selector.updateFunc == kDecideWhichModel) {
                    if (getThermalDebugLogLevel() >= 1) {
                        QLOGI(kJunctionTag, "%s() %d: start update decide_which_model\n");
                    }
                    selector.value = decideWhichModel(&selector);
                } else {
                    QLOGE(kJunctionTag, "%s() %d: virtualSensor:%s unknown function:%s\n", selector.name.c_str(),
                          selector.updateFunc.c_str());
                }
            } else if (selector.built()) {
                getInputValues(selector.inputs, passInputs);
                selector.updateValue(passInputs);
            }
            if (getThermalDebugLogLevel() >= 1) {
                QLOGI(kJunctionTag, "%s() %d: update virtualSensor:%s to %f\n", selector.name.c_str(), selector.value);
            }
        }
        virtualSensorHistory[i][slot] = selector.value;
    }

    for (size_t i = 0; i < junctionTemps.size(); ++i) {
        JunctionTemp& junction = *junctionTemps[i];
        if (junction.built()) {
            getInputValues(junction.inputs, passInputs);
            if (getThermalDebugLogLevel() >= 1) {
                QLOGI(kJunctionTag, "%s() %d: update junctionTemp:%s input %s\n", junction.name.c_str(),
                      dumpVector<double>(passInputs).c_str());
            }
            junction.updateValue(passInputs);
        }
        // Also recorded for a junction that was not built, so its entry holds value and not a
        // leftover from an earlier round of the ring.
        junctionTempHistory[i][slot] = junction.value;
        if (writeNodes && !junction.writePath.empty()) {
            const int number = saturatingToInt(junction.value);
            // Opened, written and closed every time, unless the backend captures numbers.
            int rc = junction.pathNode.write(number);
            if (rc < 0) rc = -1;
            if (getThermalDebugLogLevel() >= 1) {
                QLOGI(kJunctionTag, "%s() %d: update junctionTemp:%s to %f, write to node:%s rc:%d\n",
                      junction.name.c_str(), junction.value, junction.writePath.c_str(), rc);
            }
        }
    }

    if (publishUpdate) {
        // Published after every pass: found once.
        if (updateStatus == nullptr) {
            updateStatus =
                InternalStatusManager::getInternalStatusManagerInstance()->getStatusHandle<int>(updateStatusName);
        }
        // Comes last, so the histories, sensors and nodes are already up to date for this pass;
        // the constant 1 carries no result.
        InternalStatusManager::updateValue<int>(updateStatus, updateStatusName, 1);
    }
    if (getThermalDebugLogLevel() >= 1) QLOGI(kJunctionTag, "%s() %d: done!\n");
}

double JunctionTempManager::getLastRealSensorAverage() {
    if (realSensors.empty() || hisLength < 1) return 0.0;
    hisIndex %= hisLength;
    if (hisIndex < 0) hisIndex += hisLength;
    return averageAtSlot(static_cast<size_t>(hisIndex));
}

// The caller must pass a slot below hisLength. The divisor matches the rows summed because
// realSensorHistory has one row per real input: 40 and 50 give 45.
double JunctionTempManager::averageAtSlot(size_t slot) const {
    if (realSensors.empty()) return 0.0;
    double sum = 0.0;
    for (const auto& history : realSensorHistory) sum += history[slot];
    return sum / static_cast<double>(realSensors.size());
}

// Adds exactly one value per pair, in order, so positions in values match positions in inputs. A
// pair that cannot be resolved still takes its place: 41, an unresolved pair and 38 give 41, 0,
// 38.
void JunctionTempManager::getInputValues(const JunctionInputPairs& inputs, std::vector<double>& values) {
    values.clear();
    for (const auto& pair : inputs) {
        const int source = pair.first;
        const int offset = pair.second;
        double value = 0.0;
        if (source < 0) {
            QLOGE(kJunctionTag, "%s() %d: error input index:%d\n", source);
        } else if (const double* cell = historyCell(source, offset)) {
            // Pairs naming nothing were reported once at construction and give 0.
            value = *cell;
        }
        values.push_back(value);
    }
    if (getThermalDebugLogLevel() >= 2) {
        QLOGI(kJunctionTag, "%s() %d: input matrix:%s\n", dumpVector<double>(values).c_str());
    }
}

std::vector<double> JunctionTempManager::getInputValues(const JunctionInputPairs& inputs) {
    std::vector<double> values;
    values.reserve(inputs.size());
    getInputValues(inputs, values);
    return values;
}

// Adds one vote to the bin that holds the first input and returns the bin with the most votes
// since the last reset. With thresholds 0, 5, 10 and votes 4, 3, 0, an input of 7 makes the votes
// 4, 4, 0; bin 1 ties and wins as the current bin, so the result is 1.
double JunctionTempManager::decideWhichModel(JunctionVirtualSensor* selector) {
    if (selector == nullptr) return 0.0;
    // A selector without inputs has nothing to vote with.
    if (selector->inputs.empty() || modelCounts.empty()) return selector->value;
    getInputValues(selector->inputs, passInputs);
    const double x = passInputs[0];

    const size_t n = standDeviationThreshold.size();
    // Bins include their lower threshold and exclude the upper one. The bin stays 0 when no
    // interval matches: below the first threshold, at or above the last, or with a single
    // threshold.
    size_t bin = 0;
    for (size_t i = 0; i + 1 < n; ++i) {
        if (static_cast<double>(standDeviationThreshold[i]) <= x &&
            x < static_cast<double>(standDeviationThreshold[i + 1])) {
            bin = i;
            break;
        }
    }
    // Stops at INT_MAX, because one more increment would overflow a signed int.
    if (modelCounts[bin] < INT_MAX) ++modelCounts[bin];

    int most = modelCounts[0];
    size_t lowestMost = 0;
    for (size_t i = 1; i < modelCounts.size(); ++i) {
        // The strict comparison keeps the lowest index among equal counts: 2, 5, 5 gives 1.
        if (modelCounts[i] > most) {
            most = modelCounts[i];
            lowestMost = i;
        }
    }
    // The current pass's bin wins a tie.
    const size_t chosen = modelCounts[bin] == most ? bin : lowestMost;
    return static_cast<double>(chosen);
}

// Clears votes, position and recordings together, so that no vote outlives the data it came from.
// The objects keep their last value, and lastPassTime is left to the caller. The rings are
// refilled in place, which avoids allocating during a pass.
void JunctionTempManager::resetHisValue() {
    for (int& count : modelCounts) count = 0;
    hisIndex = 0;
    for (auto& history : realSensorHistory) std::fill(history.begin(), history.end(), initValue);
    for (auto& history : virtualSensorHistory) std::fill(history.begin(), history.end(), initValue);
    for (auto& history : junctionTempHistory) std::fill(history.begin(), history.end(), initValue);
    if (getThermalDebugLogLevel() >= 1) QLOGI(kJunctionTag, "%s() %d: done!\n");
}
