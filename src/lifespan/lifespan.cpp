#include "lifespan/lifespan.h"

#include "core/internal_status_manager.h"
#include "lifespan/rainflow_pool.h"
#include "config/config_readers.h"
#include "platform/debug_level.h"
#include "platform/log.h"
#include "utils/numeric.h"
#include "utils/thermal_utils.h"
#include "config/xml_parser.h"
#include "sensor/cal_operators.h"
#include "sensor/real_sensor_manager.h"

namespace {

constexpr const char* kTag = "QuonThermal:Lifespan";
constexpr const char* kTriggerStatus = "JunctionTempCalcuUpdate";

const std::string& damageStatusName() {
    static const std::string name("LifespanJunctionDamageUpdate");
    return name;
}

}  // namespace

void LifespanIntCallback(Lifespan& lifespan, const std::string& /*name*/, int /*value*/) {
    if (getThermalDebugLogLevel() >= 1) QLOGI(kTag, "%s() %d: receive\n");
    lifespan.updateTemperature();
}

Lifespan* Lifespan::getLifespanInstance() {
    static Lifespan instance(XMLParser::getXMLParserInstance()->getRootNode());
    return &instance;
}

Lifespan::Lifespan(tinyxml2::XMLElement* root, InternalStatusManager* statusManager_,
                   RealSensorManager* sensorManager)
    : statusManager(statusManager_ != nullptr ? statusManager_
                                              : InternalStatusManager::getInternalStatusManagerInstance()) {
    QLOGI(kTag, "%s() %d: Construct\n");
    calcuInput.reserve(3);
    readConfiguration(root, sensorManager != nullptr ? sensorManager
                                                     : RealSensorManager::getRealSensorManagerInstance());
}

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
    sensor = sensorManager->addVirtualSensor(sensorName.c_str());
    QLOGI_AS(kConstructor, kTag, "%s() %d: find sensor:%s", sensorName.c_str());
    tinyxml2::XMLElement* operators = XMLParser::getChildNodeByName(lifespanNode, "operators");
    if (operators == nullptr) {
        QLOGE_AS(kConstructor, kTag, "%s() %d: no operators node\n");
        return;
    }
    calOperators.reset(new CalOperators(operators, 3));
    enabled = true;
    QLOGI_AS(kConstructor, kTag, "%s() %d: Construct done! enabled:%d\n", 1);
}

Lifespan::~Lifespan() { QLOGI(kTag, "%s() %d: Destruct\n"); }

void Lifespan::Init() {
    QLOGI(kTag, "%s() %d: Init\n");
    initRainflowCalcu();
    timeBlockAccumulator.initPrevDay();
    timeBlockAccumulator.initDay();
    QLOGI(kTag, "%s() %d: register event:%s type:%s\n", kTriggerStatus, "int");
    // A second Init must not double every sample.
    if (listenerTarget != nullptr) return;
    listenerTarget = std::make_shared<Lifespan*>(this);
    std::weak_ptr<Lifespan*> target = listenerTarget;
    statusManager->registerStatusListener<int>(kTriggerStatus, [target](const std::string& name, int value) {
        if (std::shared_ptr<Lifespan*> lifespan = target.lock()) LifespanIntCallback(**lifespan, name, value);
    });
}

Lifespan::RainflowPtr Lifespan::makeSentinel(int temperature, int64_t time, int64_t bootTime, uint8_t type) {
    auto node = makeRainflow(temperature, nextGlobalId(), time, bootTime);
    node->type = type;
    node->queueId = ++queueIdCounter;
    return node;
}

void Lifespan::initRainflowCalcu() {
    QLOGI(kTag, "%s() %d: init!");
    store.clear();
    constexpr int kSpan = kLowerSentinel - kUpperSentinel;
    RainflowPtr upper = makeSentinel(kUpperSentinel, 1, -2, Rainflow::kPeak);
    upper->prevInterval = upper->prevResidualInterval = 1;
    upper->nextInterval = upper->nextResidualInterval = 1;
    upper->prevTempDiff = upper->prevResidualTempDiff = kUpperSentinel;
    upper->nextTempDiff = upper->nextResidualTempDiff = kSpan;
    RainflowPtr lower = makeSentinel(kLowerSentinel, 2, -1, Rainflow::kValley);
    lower->prevInterval = lower->prevResidualInterval = 1;
    lower->nextInterval = lower->nextResidualInterval = 0;
    lower->prevTempDiff = lower->prevResidualTempDiff = kSpan;
    lower->nextTempDiff = lower->nextResidualTempDiff = 0;
    store.push_back(std::move(upper));
    store.push_back(std::move(lower));
}

void Lifespan::setSamplesIgnored(bool ignored) { ignoringSamples = ignored; }
bool Lifespan::samplesIgnored() const { return ignoringSamples; }

void Lifespan::updateTemperature() {
    if (ignoringSamples) return;
    if (!enabled) {
        QLOGI(kTag, "%s() %d: not enabled, return");
        return;
    }
    if (store.size() < 2) {
        QLOGE(kTag, "%s() %d: store invalid, reinit");
        initRainflowCalcu();
        return;
    }
    if (sensor == nullptr) {
        QLOGE(kTag, "%s() %d: no available sensor");
        return;
    }
    int temperature = sensor->getValue();
    // Beyond the sentinels a sample could close a cycle against a sentinel.
    if (temperature >= kUpperSentinel || temperature <= kLowerSentinel) {
        QLOGE(kTag, "%s() %d: sample %d outside the counting range, dropped", temperature);
        return;
    }
    int64_t time = get_local_time_s();
    int64_t bootTime = get_boot_time_s();
    auto node = makeRainflow(temperature, nextGlobalId(), time, bootTime);
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kTag, "%s() %d: new node temp:%d time:%lld bootTime:%lld", temperature, static_cast<long long>(time),
              static_cast<long long>(bootTime));
    }
    int added = addRainflow(std::move(node));
    if (added < 0) {
        QLOGE(kTag, "%s() %d: add rainflow error!!! reinit!!!");
        initRainflowCalcu();
        return;
    }
    if (added == 0) {
        if (getThermalDebugLogLevel() >= 1) QLOGI(kTag, "%s() %d: node count not change:%zu", store.size());
        return;
    }

    bool damageChanged = false;
    bool resetNeeded = false;
    // The last point is still open; cycles close among the three before it.
    while (store.size() >= 5) {
        size_t n = store.size();
        const RainflowPtr& nodeS = store[n - 4];
        const RainflowPtr& nodeM = store[n - 3];
        const RainflowPtr& nodeE = store[n - 2];
        if (nodeS == nullptr || nodeM == nullptr || nodeE == nullptr) {
            QLOGE(kTag, "%s() %d: null node, reset!");
            resetNeeded = true;
            break;
        }
        if (!judgeRainflow(nodeS, nodeM, nodeE)) {
            if (getThermalDebugLogLevel() >= 1) QLOGI(kTag, "%s() %d: recent three node can't construct triangle");
            break;
        }
        if (!calculateTemperatureCycle(nodeS, nodeM, nodeE)) {
            QLOGI(kTag, "%s() %d: calcu error, reset");
            resetNeeded = true;
            break;
        }
        deleteRainflow(static_cast<int>(n - 4), static_cast<int>(n - 3));
        damageChanged = true;
    }
    if (resetNeeded) initRainflowCalcu();
    if (damageChanged) {
        QLOGI(kTag, "%s() %d: notity lifespan damage change\n");
        timeBlockAccumulator.onDamageChanged();
        statusManager->updateValue<int>(damageStatusName(), saturatingToInt(totalDamage));
    }
    if (getThermalDebugLogLevel() >= 1) QLOGI(kTag, "%s() %d: done\n");
}
