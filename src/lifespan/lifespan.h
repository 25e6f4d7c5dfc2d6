// Thermal-cycle damage of a junction temperature. Every publication of
// "JunctionTempCalcuUpdate" takes one sample of the configured virtual sensor
// (millidegrees C) into a rainflow store of turning points, bracketed by two
// sentinels no real temperature reaches; every cycle the sample closes is turned
// into damage by the configured formula over (interval s, maxTemp, tempDiff),
// added to the running total and to the day's time blocks, and the total is
// published as "LifespanJunctionDamageUpdate".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lifespan/rainflow.h"
#include "lifespan/time_block_accumulator.h"

namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

class CalOperators;
class InternalStatusManager;
template <typename T>
struct InternalStatus;
class RealSensorManager;
class VirtualSensor;

// One counted cycle, as handed to an observer (offline tools).
struct LifespanCycle {
    int startTemp;  // nodeS, millidegrees C
    int turnTemp;   // nodeM
    int endTemp;    // nodeE, whose path in closed the cycle
    int64_t startBootTime;
    int64_t turnBootTime;
    int64_t endBootTime;
    int64_t startTime;  // local wall clock, seconds
    int64_t turnTime;
    double interval;  // seconds, as given to the formula (limited)
    double maxTemp;
    double tempDiff;
    double damage;
    double totalDamage;     // after this cycle
    int64_t closeBootTime;  // boot time at which nodeE's path in crossed nodeS's level
};

// Time at which the straight path from (x1, y1) to (x2, y2) reaches y; 0 when
// it does not (flat path, y outside it), which callers treat as failure.
int64_t solveX(int64_t x1, int64_t x2, int y1, int y2, int y);

class Lifespan {
  public:
    using RainflowPtr = std::shared_ptr<Rainflow>;
    using CycleObserver = std::function<void(const LifespanCycle&)>;

    static constexpr int kUpperSentinel = 160000;
    static constexpr int kLowerSentinel = -275000;
    // Longest cycle the formula sees, and what a cycle without duration counts as.
    static constexpr int64_t kMaxIntervalS = 300;
    static constexpr double kZeroIntervalS = 5.0;

    static Lifespan* getLifespanInstance();

    // Reads the "lifespan" subtree of the given root element (null: disabled).
    // Statuses and sensors go to the given managers, the process-wide ones when null.
    explicit Lifespan(tinyxml2::XMLElement* root, InternalStatusManager* statusManager = nullptr,
                      RealSensorManager* sensorManager = nullptr);
    ~Lifespan();
    Lifespan(const Lifespan&) = delete;
    Lifespan& operator=(const Lifespan&) = delete;

    // Resets the store, sets up the day's blocks and subscribes to the trigger.
    void Init();
    // One sample: store, cycle extraction, damage, blocks, publication.
    void updateTemperature();
    // While set, publications of the trigger take no sample (a boot record that
    // was counted earlier in this boot is replayed for its outputs only).
    void setSamplesIgnored(bool ignored);
    bool samplesIgnored() const;
    void initRainflowCalcu();

    // Rainflow store. A sample extends the last turning point or becomes a new
    // one. The store keeps its points by value; these operations take a point
    // on the heap, write back into it what the store made of it (type,
    // sequence number, links) and keep a copy. A point is known in the store
    // by its creation number (globalId).
    int addRainflow(RainflowPtr node);
    bool addNewNodeToStore(RainflowPtr node);
    bool replaceStoreLastNode(RainflowPtr node);
    void deleteRainflow(int first, int last);
    bool judgeRainflow(const RainflowPtr& nodeS, const RainflowPtr& nodeM, const RainflowPtr& nodeE) const;
    bool checkNodesEffectiveness(const RainflowPtr& nodeS, const RainflowPtr& nodeM, const RainflowPtr& nodeE) const;
    int findNodeIndex(const RainflowPtr& node) const;
    // -1 when the store is a well-formed funnel, else the first offending index.
    int checkRainflowStoreEffectiveness() const;

    // The cycle nodeS-nodeM closed by nodeE's path in; the store's copy of
    // nodeE follows the change of its residual path.
    bool calculateTemperatureCycle(const RainflowPtr& nodeS, const RainflowPtr& nodeM, const RainflowPtr& nodeE);
    void allocDamageTimePart(const RainflowPtr& nodeS, const RainflowPtr& nodeM, const RainflowPtr& nodeE,
                             double damage, double tempDiff);

    bool isEnabled() const { return enabled; }
    double getTotalDamage() const { return totalDamage; }
    const std::vector<RainflowPoint>& getStore() const { return store; }
    // For tests and tools that need to bend the residue.
    std::vector<RainflowPoint>& getStore() { return store; }
    // The sampled sensor and the damage formula; null when not configured.
    const VirtualSensor* getSensor() const { return sensor; }
    const CalOperators* getFormula() const { return calOperators.get(); }
    const TimeBlockAccumulator& getTimeBlocks() const { return timeBlockAccumulator; }
    TimeBlockAccumulator& getTimeBlocks() { return timeBlockAccumulator; }
    uint64_t nextGlobalId() { return ++globalIdCounter; }
    // Called after every counted cycle; empty by default (offline tools only).
    void setCycleObserver(CycleObserver observer) { cycleObserver = std::move(observer); }

  private:
    void readConfiguration(tinyxml2::XMLElement* root, RealSensorManager* sensorManager);
    static bool nearby(const RainflowPoint& before, const RainflowPoint& after) {
        return before.queueId + 1 == after.queueId;
    }
    // The node becomes the point after prev: the segment between them, as
    // both ends describe it.
    static void link(RainflowPoint& prev, RainflowPoint& node) {
        int64_t interval = node.bootTime - prev.bootTime;
        prev.nextInterval = prev.nextResidualInterval = interval;
        node.prevInterval = node.prevResidualInterval = interval;
        int diff = node.temperature - prev.temperature;
        prev.nextTempDiff = prev.nextResidualTempDiff = diff;
        node.prevTempDiff = node.prevResidualTempDiff = diff;
    }
    static bool closes(const RainflowPoint& s, const RainflowPoint& m, const RainflowPoint& e);
    RainflowPoint makeSentinel(int temperature, int64_t time, int64_t bootTime, uint8_t type);

    // The store operations over values. `node` may be null (reported as the
    // operations report it); a store that owns the sample (a sample of
    // updateTemperature) releases it when it is not kept.
    int addPoint(RainflowPoint* node, bool ownsNode);
    bool appendPoint(RainflowPoint* node);
    bool replaceLastPoint(RainflowPoint* node);
    bool pointsConsistent(const RainflowPoint& s, const RainflowPoint& m, const RainflowPoint& e) const;
    int indexOfPoint(const RainflowPoint& node) const;
    bool calculateCycle(const RainflowPoint& s, const RainflowPoint& m, RainflowPoint& e);
    void allocDamage(const RainflowPoint& s, const RainflowPoint& m, const RainflowPoint& e, double damage,
                     double tempDiff);
    void publishDamage();

    bool enabled = false;
    bool ignoringSamples = false;
    uint64_t globalIdCounter = 0;
    uint64_t queueIdCounter = 0;
    std::vector<RainflowPoint> store;
    // Announces, as the instance goes, the release of the points still
    // stored, after everything declared below has gone.
    struct StoreRelease {
        const std::vector<RainflowPoint>& points;
        ~StoreRelease();
    } storeRelease{store};
    std::unique_ptr<CalOperators> calOperators;
    TimeBlockAccumulator timeBlockAccumulator;
    double totalDamage = 0.0;
    VirtualSensor* sensor = nullptr;
    std::vector<double> calcuInput;
    InternalStatusManager* statusManager;
    // "LifespanJunctionDamageUpdate", resolved at its first publication.
    InternalStatus<int>* damageStatus = nullptr;
    CycleObserver cycleObserver;
    // What the registered listener reaches this instance through; cleared
    // when the instance goes, so the listener goes inert with it.
    std::shared_ptr<Lifespan*> listenerTarget;
};

// The listener of "JunctionTempCalcuUpdate" for one instance: one sample; name
// and value are not used.
void LifespanIntCallback(Lifespan& lifespan, const std::string& name, int value);
