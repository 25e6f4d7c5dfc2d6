/*
 * Turns the junctions config into a model and ties it to the scheduler. Construction follows a
 * fixed order: boot approximation, interval, para, then the numbered real inputs, selectors and
 * junction temperatures, and last the histories, which need the final list sizes. An early return
 * leaves hisLength at 0, which Init() and DeInit() test before they touch the scheduler. After
 * Init(), polling ticks reach junctionTempUpdate(), which runs one pass on the singleton. The
 * history getters share one bounds check and one slot calculation.
 */
#include "junction/junction_temp_manager.h"

#include <climits>
#include <cstdio>

#include <tinyxml2.h>

#include "config/config_readers.h"
#include "config/xml_parser.h"
#include "core/internal_status_manager.h"
#include "core/task_thread_manager.h"
#include "junction/junction_constants.h"
#include "platform/debug_level.h"
#include "platform/log.h"
#include "utils/thermal_utils.h"

namespace {

constexpr int kDefaultIntervalS = 5;
constexpr int kFirstRealSensor = 0;
constexpr int kFirstVirtualSensor = 100;
constexpr int kFirstJunctionTemp = 0;
constexpr int kListLimit = 100;
constexpr const char* kPollingStatusPrefix = "polling_status_";

tinyxml2::XMLElement* numberedChild(tinyxml2::XMLElement* parent, const char* prefix, int number) {
    char name[64];
    snprintf(name, sizeof(name), "%s%d", prefix, number);
    return XMLParser::getChildNodeByName(parent, name);
}

// The sensor the damage accounting samples; the boot replay feeds it row by row.
std::string lifespanSensorName(tinyxml2::XMLElement* root) {
    tinyxml2::XMLElement* lifespan = XMLParser::getChildNodeByName(root, "lifespan");
    if (lifespan == nullptr) return std::string();
    tinyxml2::XMLElement* config = XMLParser::getChildNodeByName(lifespan, "config");
    if (config == nullptr) return std::string();
    const char* sensor = config->Attribute("sensor");
    return sensor != nullptr ? std::string(sensor) : std::string();
}

// interval * 1000 as a polling period; false when it does not fit an int.
bool pollingPeriodMs(int intervalS, int& periodMs) {
    // Multiplied in 64 bits so that the range is tested before anything can overflow: 2147483
    // gives 2147483000 and fits, 2147484 gives 2147484000 and is refused with periodMs untouched.
    int64_t ms = static_cast<int64_t>(intervalS) * 1000;
    if (ms > INT_MAX || ms < INT_MIN) return false;
    periodMs = static_cast<int>(ms);
    return true;
}

}  // namespace

JunctionTempManager* JunctionTempManager::getJunctionTempManagerInstance() {
    // Built at the first call, from the root node the parser returns at that moment; a root that
    // changes later is not picked up.
    static JunctionTempManager instance(XMLParser::getXMLParserInstance()->getRootNode());
    return &instance;
}

JunctionTempManager::JunctionTempManager(tinyxml2::XMLElement* root) {
    QLOGI(kJunctionTag, "%s() %d: start!\n");
    tinyxml2::XMLElement* junctions = XMLParser::getChildNodeByName(root, "junctions");
    if (junctions == nullptr) {
        QLOGE(kJunctionTag, "%s() %d: no junctions node\n");
        return;
    }

    // Handled before para is checked, so the boot approximation exists even when a bad para leaves
    // the rest of the model empty.
    tinyxml2::XMLElement* boot = XMLParser::getChildNodeByName(junctions, "boot_temp_fast_approximation");
    if (boot != nullptr) {
        bootTempFastApproximation.reset(new BootTempFastApproximation(boot, lifespanSensorName(root)));
    } else {
        QLOGI(kJunctionTag, "%s() %d: don't support BootTempFastApproximation");
    }

    int readInterval = kDefaultIntervalS;
    tinyxml2::XMLElement* intervalNode = XMLParser::getChildNodeByName(junctions, "interval");
    if (intervalNode != nullptr) XMLParser::getNodeContentInt(intervalNode, readInterval);
    // A value below 1 is dropped and interval stays 0; the default of 5 applies when the node is
    // absent.
    if (readInterval >= 1) interval = readInterval;

    tinyxml2::XMLElement* para = XMLParser::getChildNodeByName(junctions, "para");
    if (para == nullptr) {
        QLOGE(kJunctionTag, "%s() %d: no para node\n");
        return;
    }
    int length = 0;
    int init = 0;
    int thresholds[kMaxConfigArray];
    int thresholdCount = 0;
    // hisLength is still 0 here, so a failure leaves the lists and histories empty and
    // updateAllJunctions() stops at its first test. A length of at least 1 is needed because the
    // ring position is taken modulo hisLength.
    if (!getPropValue<int>(para, "his_length", length) || !getPropValue<int>(para, "init_value", init) ||
        !getPropValueArray<int>(para, "standard_deviation_threshold", thresholds, thresholdCount) || length < 1 ||
        length > kMaxHisLength) {
        // A huge length would allocate its rings until the daemon runs out of memory.
        if (length > kMaxHisLength) QLOGE(kJunctionTag, "%s() %d: his_length:%d above %d\n", length, kMaxHisLength);
        QLOGE(kJunctionTag, "%s() %d: parse para error!\n");
        return;
    }
    hisLength = length;
    initValue = static_cast<double>(init);
    // One vote counter per threshold: decideWhichModel() uses the same index range for both
    // vectors, so they must stay equally long.
    for (int i = 0; i < thresholdCount; ++i) {
        standDeviationThreshold.push_back(thresholds[i]);
        modelCounts.push_back(0);
    }
    std::string thresholdText = dumpVector<int>(standDeviationThreshold);
    if (thresholdText.size() > 255) thresholdText.resize(255);
    QLOGI(kJunctionTag, "%s() %d: params: interval:%d hisLength:%d initValue:%d standDeviationThreshold:%s\n",
          readInterval, length, init, thresholdText.c_str());

    // The first missing number ends the list: with sensor0, sensor1 and sensor3 only two are read.
    // An object is appended even if its own build fails, because input pairs address objects by
    // position and leaving one out would shift those behind it.
    for (int n = kFirstRealSensor; n < kFirstRealSensor + kListLimit; ++n) {
        tinyxml2::XMLElement* node = numberedChild(junctions, "sensor", n);
        if (node == nullptr) break;
        if (getThermalDebugLogLevel() >= 2) QLOGI(kJunctionTag, "%s() %d: find sensor:%s\n", node->Name());
        realSensors.emplace_back(new JunctionRealSensor(node));
    }
    // Numbers start at 100 but positions at 0, so virtual_sensor100 is virtualSensors[0] and is
    // addressed by source kVirtualSensorSourceBase.
    for (int n = kFirstVirtualSensor; n < kFirstVirtualSensor + kListLimit; ++n) {
        tinyxml2::XMLElement* node = numberedChild(junctions, "virtual_sensor", n);
        if (node == nullptr) break;
        if (getThermalDebugLogLevel() >= 1) QLOGI(kJunctionTag, "%s() %d: find virtualSensor:%s\n", node->Name());
        virtualSensors.emplace_back(new JunctionVirtualSensor(node));
    }
    for (int n = kFirstJunctionTemp; n < kFirstJunctionTemp + kListLimit; ++n) {
        tinyxml2::XMLElement* node = numberedChild(junctions, "junction_temp", n);
        if (node == nullptr) break;
        QLOGI(kJunctionTag, "%s() %d: find junctionSensor:%s\n", node->Name());
        junctionTemps.emplace_back(new JunctionTemp(node));
    }

    // Must follow all three loops: pairs may name objects built later, and the histories get one
    // row per object.
    prepareHistories();
    QLOGI(kJunctionTag, "%s() %d: done!\n");
}

void JunctionTempManager::prepareHistories() {
    // The rings start full, so a pair with offset -3 reads initValue, not an undefined entry,
    // before three passes have been recorded.
    const std::vector<double> filled(static_cast<size_t>(hisLength), initValue);
    realSensorHistory.assign(realSensors.size(), filled);
    virtualSensorHistory.assign(virtualSensors.size(), filled);
    junctionTempHistory.assign(junctionTemps.size(), filled);

    size_t widest = 0;
    for (const auto& selector : virtualSensors) {
        checkInputPairs(selector->name, selector->inputs);
        if (selector->inputs.size() > widest) widest = selector->inputs.size();
    }
    for (const auto& junction : junctionTemps) {
        checkInputPairs(junction->name, junction->inputs);
        if (junction->inputs.size() > widest) widest = junction->inputs.size();
    }
    // getInputValues() clears and refills passInputs, which keeps its capacity, so reserving for
    // the longest input list once covers the later passes.
    passInputs.reserve(widest);
}

void JunctionTempManager::checkInputPairs(const std::string& owner, const JunctionInputPairs& inputs) const {
    for (const auto& pair : inputs) {
        // Negative sources are reported by every pass that meets them.
        if (pair.first < 0 || isInputPairValid(pair.first, pair.second)) continue;
        QLOGE(kJunctionTag, "%s() %d: %s input sensor:%d index:%d names no object or lies outside the history, use 0\n",
              owner.c_str(), pair.first, pair.second);
    }
}

bool JunctionTempManager::isInputPairValid(int source, int offset) const {
    // Valid offsets run from 0 back to 1 - hisLength: with 10 slots, -9 is the oldest entry and
    // -10 would wrap round to the current slot. historyCell() applies the same limits, so change
    // both together.
    if (offset > 0 || offset <= -hisLength) return false;
    // The order of the tests matters: a source at or above both bases counts as a junction
    // temperature.
    if (source >= kJunctionTempSourceBase) {
        return static_cast<size_t>(source - kJunctionTempSourceBase) < junctionTemps.size();
    }
    if (source >= kVirtualSensorSourceBase) {
        return static_cast<size_t>(source - kVirtualSensorSourceBase) < virtualSensors.size();
    }
    if (source >= 0) return static_cast<size_t>(source) < realSensors.size();
    return false;
}

JunctionTempManager::~JunctionTempManager() = default;

void JunctionTempManager::Init() {
    QLOGI(kJunctionTag, "%s() %d: Init\n");
    // Without a history a pass has nothing to work on; with no period the
    // scheduler refuses the request anyway.
    if (interval >= 1 && hisLength < 1) {
        QLOGE(kJunctionTag, "%s() %d: no junction model configured, no polling requested\n");
        return;
    }
    int periodMs = 0;
    if (!pollingPeriodMs(interval, periodMs)) {
        QLOGE(kJunctionTag, "%s() %d: interval:%d too long, no polling requested\n", interval);
        return;
    }
    TaskThreadManager::getTaskThreadManagerInstance()->addPollingRequest(periodMs);
    // The name carries the period in milliseconds, so an interval of 5 listens to
    // polling_status_5000.
    char status[128];
    snprintf(status, sizeof(status), "%s%d", kPollingStatusPrefix, periodMs);
    InternalStatusManager::getInternalStatusManagerInstance()->registerStatusListener<int>(status, junctionTempUpdate);
    QLOGI(kJunctionTag, "%s() %d: done!\n");
}

void JunctionTempManager::DeInit() {
    QLOGI(kJunctionTag, "%s() %d: DeInit\n");
    int periodMs = 0;
    // Repeats the two refusals of Init(), so no period is removed that Init() would not have
    // requested.
    if ((interval >= 1 && hisLength < 1) || !pollingPeriodMs(interval, periodMs)) return;
    TaskThreadManager::getTaskThreadManagerInstance()->removePollingRequest(periodMs);
}

void JunctionTempManager::bootTemperatureCalcu() {
    if (bootTempFastApproximation == nullptr) return;
    QLOGI(kJunctionTag, "%s() %d: start BootTempFastApproximation");
    // Takes the interval in seconds, while the scheduler calls take milliseconds.
    bootTempFastApproximation->execBootTempFastApproximation(interval);
}

// One correction is enough because the caller has checked that offset is above -hisLength: with 10
// slots and hisIndex 2, offset -5 gives -3 and then slot 7.
int JunctionTempManager::historySlot(int offset) const {
    int slot = hisIndex + offset;
    if (slot < 0) slot += hisLength;
    return slot;
}

double JunctionTempManager::historyValue(const std::vector<std::vector<double>>& history, size_t index,
                                         int offset) const {
    // Without a configured model the histories are empty, so the index test also covers that case.
    if (index >= history.size() || offset > 0 || offset <= -hisLength) return 0.0;
    return history[index][static_cast<size_t>(historySlot(offset))];
}

double JunctionTempManager::getRealSensorHistory(size_t index, int offset) const {
    return historyValue(realSensorHistory, index, offset);
}
double JunctionTempManager::getVirtualSensorHistory(size_t index, int offset) const {
    return historyValue(virtualSensorHistory, index, offset);
}
double JunctionTempManager::getJunctionTempHistory(size_t index, int offset) const {
    return historyValue(junctionTempHistory, index, offset);
}

std::string JunctionTempManager::dumpInfo() const {
    char head[160];
    snprintf(head, sizeof(head),
             "interval:%d hisLength:%d hisIndex:%d initValue:%.2f real:%zu virtual:%zu junction:%zu", interval,
             hisLength, hisIndex, initValue, realSensors.size(), virtualSensors.size(), junctionTemps.size());
    std::string text = head;
    text += " thresholds:" + dumpVector<int>(standDeviationThreshold) + " votes:" + dumpVector<int>(modelCounts);
    return text;
}

void junctionTempUpdate(const std::string& /*name*/, int /*value*/) {
    if (getThermalDebugLogLevel() >= 1) QLOGI(kJunctionTag, "%s() %d: start!\n");
    JunctionTempManager::getJunctionTempManagerInstance()->updateAllJunctions(true, true, true, true);
}
