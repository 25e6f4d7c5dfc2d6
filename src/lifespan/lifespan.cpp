/*
 * Turns temperature samples into accumulated thermal damage. Construction reads the sensor and
 * formula from the configuration; Init then prepares the store and time blocks and registers the
 * listener that triggers each sample. A sample either moves the newest turning point or adds one,
 * and only an added point starts the search for closed cycles. Each closed cycle raises the total
 * and the blocks and then leaves the store. The total is published once per sample, however many
 * cycles closed. Resetting the store keeps the total.
 */
#include "lifespan/lifespan.h"

#include <tinyxml2.h>

#include "config/config_readers.h"
#include "config/xml_parser.h"
#include "core/internal_status_manager.h"
#include "platform/debug_level.h"
#include "platform/log.h"
#include "sensor/cal_operators.h"
#include "sensor/real_sensor_manager.h"
#include "utils/numeric.h"
#include "utils/thermal_utils.h"

namespace {

constexpr const char* kTag = "QuonThermal:Lifespan";
constexpr const char* kTriggerStatus = "JunctionTempCalcuUpdate";

const std::string& damageStatusName() {
    // Never destroyed: a thread left behind at exit may still publish under it.
    static const std::string* name = new std::string("LifespanJunctionDamageUpdate");
    return *name;
}

}  // namespace

void LifespanIntCallback(Lifespan& lifespan, const std::string& /*name*/, int /*value*/) {
    if (getThermalDebugLogLevel() >= 1) QLOGI(kTag, "%s() %d: receive\n");
    lifespan.updateTemperature();
}

Lifespan* Lifespan::getLifespanInstance() {
    // The language guarantees one construction, at the first call, even with concurrent callers;
    // the root node is read only then.
    static Lifespan instance(XMLParser::getXMLParserInstance()->getRootNode());
    return &instance;
}

Lifespan::Lifespan(tinyxml2::XMLElement* root, InternalStatusManager* statusManager_, RealSensorManager* sensorManager)
    : statusManager(statusManager_ != nullptr ? statusManager_
                                              : InternalStatusManager::getInternalStatusManagerInstance()) {
    QLOGI(kTag, "%s() %d: Construct\n");
    // Room for the three formula operands, so the resize in calculateCycle does not allocate.
    calcuInput.reserve(3);
    readConfiguration(root,
                      sensorManager != nullptr ? sensorManager : RealSensorManager::getRealSensorManagerInstance());
}

// Each missing piece ends the read with enabled still false, and updateTemperature then takes no
// samples.
void Lifespan::readConfiguration(tinyxml2::XMLElement* root, RealSensorManager* sensorManager) {
    // Part of construction: its lines are the constructor's.
    constexpr const char* kConstructor = "Lifespan";
    if (root == nullptr) {
        QLOGE_AS(kConstructor, kTag, "%s() %d: no root node\n");
        return;
    }
    tinyxml2::XMLElement* lifespanNode = XMLParser::getChildNodeByName(root, "lifespan");
    if (lifespanNode == nullptr) {
        QLOGE_AS(kConstructor, kTag, "%s() %d: no lifespan node\n");
        return;
    }
    tinyxml2::XMLElement* config = XMLParser::getChildNodeByName(lifespanNode, "config");
    if (config == nullptr) {
        QLOGE_AS(kConstructor, kTag, "%s() %d: no config node\n");
        return;
    }
    std::string sensorName;
    if (!getPropValue<std::string>(config, "sensor", sensorName) || sensorName.empty()) {
        QLOGE_AS(kConstructor, kTag, "%s() %d: get sensor failed\n");
        return;
    }
    // Set before the operators are read, so getSensor can return a sensor while isEnabled is
    // false.
    sensor = sensorManager->addVirtualSensor(sensorName.c_str());
    QLOGI_AS(kConstructor, kTag, "%s() %d: find sensor:%s", sensorName.c_str());
    tinyxml2::XMLElement* operators = XMLParser::getChildNodeByName(lifespanNode, "operators");
    if (operators == nullptr) {
        QLOGE_AS(kConstructor, kTag, "%s() %d: no operators node\n");
        return;
    }
    // The 3 matches the operands calculateCycle supplies: interval, highest temperature and
    // temperature range.
    calOperators.reset(new CalOperators(operators, 3));
    // Set last, so an enabled instance has a formula object.
    enabled = true;
    QLOGI_AS(kConstructor, kTag, "%s() %d: Construct done! enabled:%d\n", 1);
}

Lifespan::~Lifespan() {
    QLOGI(kTag, "%s() %d: Destruct\n");
    if (listenerTarget != nullptr) *listenerTarget = nullptr;
}

// This member is declared after store and therefore destroyed before it, so the referenced points
// can still be read here.
Lifespan::StoreRelease::~StoreRelease() {
    for (const RainflowPoint& point : points) logRainflowReleased(point);
}

// Calling it again still resets the store and runs the block setup; only the registration is
// skipped.
void Lifespan::Init() {
    QLOGI(kTag, "%s() %d: Init\n");
    initRainflowCalcu();
    timeBlockAccumulator.initPrevDay();
    timeBlockAccumulator.initDay();
    QLOGI(kTag, "%s() %d: register event:%s type:%s\n", kTriggerStatus, "int");
    // A second Init must not double every sample.
    if (listenerTarget != nullptr) return;
    // The listener shares the pointer cell, so a sample costs no reference count.
    listenerTarget = std::make_shared<Lifespan*>(this);
    // The lambda owns a share of the cell rather than a bare this. Once the destructor has nulled
    // the cell, a late notification still reads valid memory and does nothing.
    std::shared_ptr<Lifespan*> target = listenerTarget;
    statusManager->registerStatusListener<int>(kTriggerStatus, [target](const std::string& name, int value) {
        if (Lifespan* lifespan = *target) LifespanIntCallback(*lifespan, name, value);
    });
}

RainflowPoint Lifespan::makeSentinel(int temperature, int64_t time, int64_t bootTime, uint8_t type) {
    RainflowPoint node;
    node.temperature = temperature;
    node.globalId = nextGlobalId();
    node.time = time;
    node.bootTime = bootTime;
    logRainflowCreated(node);
    node.type = type;
    // Taken from the same counter as real points, so the two sentinels and the first sample count
    // as neighbours.
    node.queueId = ++queueIdCounter;
    return node;
}

// Neither the damage total nor the id counters are reset, so points made after a restart never
// reuse an earlier number.
void Lifespan::initRainflowCalcu() {
    QLOGI(kTag, "%s() %d: init!");
    for (const RainflowPoint& point : store) logRainflowReleased(point);
    store.clear();
    // Room for a deep residue, so that samples do not allocate.
    if (store.capacity() < 64) store.reserve(64);
    // The step from the upper to the lower sentinel: -275000 - 160000 = -435000.
    constexpr int kSpan = kLowerSentinel - kUpperSentinel;
    RainflowPoint upper = makeSentinel(kUpperSentinel, 1, -2, Rainflow::kPeak);
    upper.prevInterval = upper.prevResidualInterval = 1;
    upper.nextInterval = upper.nextResidualInterval = 1;
    upper.prevTempDiff = upper.prevResidualTempDiff = kUpperSentinel;
    upper.nextTempDiff = upper.nextResidualTempDiff = kSpan;
    // Marked as a valley, so the first accepted sample, which is warmer, becomes a new peak
    // instead of replacing the sentinel. Its outgoing links are zero until that sample fills them.
    RainflowPoint lower = makeSentinel(kLowerSentinel, 2, -1, Rainflow::kValley);
    lower.prevInterval = lower.prevResidualInterval = 1;
    lower.nextInterval = lower.nextResidualInterval = 0;
    lower.prevTempDiff = lower.prevResidualTempDiff = kSpan;
    lower.nextTempDiff = lower.nextResidualTempDiff = 0;
    store.push_back(upper);
    store.push_back(lower);
}

void Lifespan::setSamplesIgnored(bool ignored) { ignoringSamples = ignored; }
bool Lifespan::samplesIgnored() const { return ignoringSamples; }

void Lifespan::updateTemperature() {
    if (ignoringSamples) return;
    if (!enabled) {
        QLOGI(kTag, "%s() %d: not enabled, return");
        return;
    }
    // Replacing the last point needs a predecessor at size - 2. The sample that finds a shorter
    // store is spent on rebuilding it.
    if (store.size() < 2) {
        QLOGE(kTag, "%s() %d: store invalid, reinit");
        initRainflowCalcu();
        return;
    }
    if (sensor == nullptr) {
        QLOGE(kTag, "%s() %d: no available sensor");
        return;
    }
    // Both limits are exclusive: 159999 is accepted and 160000 is dropped.
    int temperature = sensor->getValue();
    // Beyond the sentinels a sample could close a cycle against a sentinel.
    if (temperature >= kUpperSentinel || temperature <= kLowerSentinel) {
        QLOGE(kTag, "%s() %d: sample %d outside the counting range, dropped", temperature);
        return;
    }
    const uint64_t globalId = nextGlobalId();
    int64_t time = 0;
    int64_t bootTime = 0;
    get_local_and_boot_time_s(time, bootTime);
    const bool debug = getThermalDebugLogLevel() >= 1;
    int added;
    RainflowPoint& last = store.back();
    const bool lastIsPeak = last.type == Rainflow::kPeak;
    // After a peak of 50000, a sample of 52000 or 50000 replaces it, while 48000 starts a valley.
    // After a valley the directions are reversed. An equal sample also replaces, so the point
    // carries the latest time of a plateau.
    if (!debug && (lastIsPeak || last.type == Rainflow::kValley)) {
        // What addRainflow does with a well-formed open end, written out for
        // the sample: the point is made where it goes. (With the debug lines
        // on, the general way below writes the lines of its creation and
        // release.)
        if (temperature == last.temperature || (temperature > last.temperature) == lastIsPeak) {
            // The open end moves on: the last point is replaced.
            RainflowPoint& prev = store[store.size() - 2];
            last.globalId = globalId;
            last.time = time;
            last.bootTime = bootTime;
            last.temperature = temperature;
            last.nextInterval = last.nextResidualInterval = 0;
            last.nextTempDiff = last.nextResidualTempDiff = 0;
            // The newest point already holds the counter's value, so replacing it uses up no
            // sequence number and keeps its neighbour relation.
            last.queueId = queueIdCounter;
            // link works from the boot time and temperature of both ends, so it must run after
            // they are overwritten.
            link(prev, last);
            added = 0;
        } else {
            // A new turning point, of the other kind.
            const int64_t interval = bootTime - last.bootTime;
            const int diff = temperature - last.temperature;
            // The old end is completed before push_back, because growing the vector may move its
            // elements and invalidate last.
            last.nextInterval = last.nextResidualInterval = interval;
            last.nextTempDiff = last.nextResidualTempDiff = diff;
            const uint8_t type = lastIsPeak ? Rainflow::kValley : Rainflow::kPeak;
            store.push_back(RainflowPoint{globalId, ++queueIdCounter, time, bootTime, temperature, interval, 0,
                                          interval, 0, diff, 0, diff, 0, type});
            added = 1;
        }
    } else {
        RainflowPoint node;
        node.temperature = temperature;
        node.globalId = globalId;
        node.time = time;
        node.bootTime = bootTime;
        if (debug) {
            logRainflowCreated(node);
            QLOGI(kTag, "%s() %d: new node temp:%d time:%lld bootTime:%lld", temperature, static_cast<long long>(time),
                  static_cast<long long>(bootTime));
        }
        // true hands the sample to the store, which then also reports its release if the point is
        // not kept.
        added = addPoint(&node, true);
    }
    if (added < 0) {
        QLOGE(kTag, "%s() %d: add rainflow error!!! reinit!!!");
        initRainflowCalcu();
        return;
    }
    // A moved end adds no turning point, so there is no new set of three points to test.
    if (added == 0) {
        if (debug) QLOGI(kTag, "%s() %d: node count not change:%zu", store.size());
        return;
    }

    bool damageChanged = false;
    bool resetNeeded = false;
    // The last point is still open; cycles close among the three before it.
    while (store.size() >= 5) {
        // Five points are the minimum: the open end, the three tested before it, and the upper
        // sentinel, which therefore never becomes nodeS. Closing one cycle can expose another, so
        // the test repeats on the shortened store.
        size_t n = store.size();
        const RainflowPoint& nodeS = store[n - 4];
        const RainflowPoint& nodeM = store[n - 3];
        RainflowPoint& nodeE = store[n - 2];
        if (!closes(nodeS, nodeM, nodeE)) {
            if (getThermalDebugLogLevel() >= 1) QLOGI(kTag, "%s() %d: recent three node can't construct triangle");
            break;
        }
        // nodeE is the store's own element, so its new residual path is in place for the next
        // pass.
        if (!calculateCycle(nodeS, nodeM, nodeE)) {
            QLOGI(kTag, "%s() %d: calcu error, reset");
            resetNeeded = true;
            break;
        }
        // Runs after the calculation, because the references point into the store and do not
        // survive the removal.
        deleteRainflow(static_cast<int>(n - 4), static_cast<int>(n - 3));
        damageChanged = true;
    }
    // Reset only after the loop, when the references into the store are out of use. Cycles counted
    // before the failure keep their damage and are still published below.
    if (resetNeeded) initRainflowCalcu();
    if (damageChanged) {
        QLOGI(kTag, "%s() %d: notity lifespan damage change\n");
        timeBlockAccumulator.onDamageChanged();
        publishDamage();
    }
    if (getThermalDebugLogLevel() >= 1) QLOGI(kTag, "%s() %d: done\n");
}

void Lifespan::publishDamage() {
    // The handle is looked up once and kept, so later publications skip the lookup by name.
    if (damageStatus == nullptr) damageStatus = statusManager->getStatusHandle<int>(damageStatusName());
    // Only the published figure is an integer. totalDamage keeps its fraction, so cycles worth
    // less than one unit still add up.
    InternalStatusManager::updateValue<int>(damageStatus, damageStatusName(), saturatingToInt(totalDamage));
}
