// Junction temperature estimation: builds the model (real inputs, selectors,
// junction temperatures) from "junctions", keeps a fixed ring history of every
// model quantity and runs one update pass per polling period.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "junction/boot_temp_fast_approximation.h"
#include "junction/junction_constants.h"
#include "junction/junction_real_sensor.h"
#include "junction/junction_temp.h"
#include "junction/junction_virtual_sensor.h"

namespace tinyxml2 {
class XMLElement;
}  // namespace tinyxml2

template <typename T>
struct InternalStatus;

// One implausible reading replaced by the previous pass's mean, as handed to an
// observer (offline tools).
struct JunctionSubstitution {
    size_t input;  // position among the real inputs
    double value;
    double replacement;
};

class JunctionTempManager {
  public:
    static constexpr const char* kDecideWhichModel = "decide_which_model";
    // A gap between passes longer than this (boot time) starts a new history epoch.
    static constexpr uint64_t kResetGapMs = 30000;
    // Longest history accepted: every model quantity keeps one ring of this many
    // passes, allocated at construction.
    static constexpr int kMaxHisLength = 10000;

    using SubstitutionObserver = std::function<void(const JunctionSubstitution&)>;

    static JunctionTempManager* getJunctionTempManagerInstance();

    // Builds everything from the document's root element (null: nothing built).
    explicit JunctionTempManager(tinyxml2::XMLElement* root);
    ~JunctionTempManager();
    JunctionTempManager(const JunctionTempManager&) = delete;
    JunctionTempManager& operator=(const JunctionTempManager&) = delete;

    // Requests the polling period and subscribes junctionTempUpdate; does neither
    // when a period is set but no history could be configured. A period below 1
    // goes to the scheduler, which refuses it.
    void Init();
    void DeInit();
    // Runs the boot record replay once, on the calling thread.
    void bootTemperatureCalcu();

    // One pass. The daemon passes true for all four. Without updateRealSensors the
    // real inputs are neither read nor recorded; without updateVirtualSensors the
    // selectors keep their values (still recorded); the others skip the node
    // writes and the publication.
    void updateAllJunctions(bool updateRealSensors, bool updateVirtualSensors, bool writeNodes, bool publishUpdate);
    // Mean of the real inputs' values in the current slot (0 without inputs).
    double getLastRealSensorAverage();
    // Resolves pairs against the histories into `values` (cleared first; keeps
    // its capacity, so a reserved vector is not reallocated).
    void getInputValues(const JunctionInputPairs& inputs, std::vector<double>& values);
    std::vector<double> getInputValues(const JunctionInputPairs& inputs);
    // The built-in model vote; returns the chosen model number.
    double decideWhichModel(JunctionVirtualSensor* selector);
    void resetHisValue();

    // Read access for tools and tests.
    const std::vector<std::unique_ptr<JunctionRealSensor>>& getRealSensors() const { return realSensors; }
    const std::vector<std::unique_ptr<JunctionVirtualSensor>>& getVirtualSensors() const { return virtualSensors; }
    const std::vector<std::unique_ptr<JunctionTemp>>& getJunctionTemps() const { return junctionTemps; }
    const std::vector<int>& getModelCounts() const { return modelCounts; }
    const std::vector<int>& getStandDeviationThreshold() const { return standDeviationThreshold; }
    BootTempFastApproximation* getBootTempFastApproximation() const { return bootTempFastApproximation.get(); }
    int getInterval() const { return interval; }
    int getHisIndex() const { return hisIndex; }
    int getHisLength() const { return hisLength; }
    double getInitValue() const { return initValue; }
    int64_t getLastPassTime() const { return lastPassTime; }
    // Value recorded for real input / selector / junction `index` at history offset
    // `offset` (0 current slot, -1 previous, ...); 0 when either is out of range.
    double getRealSensorHistory(size_t index, int offset) const;
    double getVirtualSensorHistory(size_t index, int offset) const;
    double getJunctionTempHistory(size_t index, int offset) const;
    // Whether a pair names an existing object and an offset inside the history.
    bool isInputPairValid(int source, int offset) const;
    std::string dumpInfo() const;
    // Called at every substituted reading, on the pass's thread; empty by
    // default (offline tools only).
    void setSubstitutionObserver(SubstitutionObserver observer) { substitutionObserver = std::move(observer); }

  private:
    // Fills every history with initValue, reports input pairs that name nothing
    // and sizes the per-pass scratch.
    void prepareHistories();
    void checkInputPairs(const std::string& owner, const JunctionInputPairs& inputs) const;
    int historySlot(int offset) const;
    // The history entry a valid pair reads this pass, or null; inline, as
    // every pass resolves every pair.
    const double* historyCell(int source, int offset) const;
    // The mean of the real inputs' history at `slot`.
    double averageAtSlot(size_t slot) const;
    double historyValue(const std::vector<std::vector<double>>& history, size_t index, int offset) const;

    std::unique_ptr<BootTempFastApproximation> bootTempFastApproximation;
    std::vector<std::unique_ptr<JunctionRealSensor>> realSensors;
    std::vector<std::unique_ptr<JunctionVirtualSensor>> virtualSensors;
    std::vector<std::unique_ptr<JunctionTemp>> junctionTemps;
    std::vector<std::vector<double>> realSensorHistory;
    std::vector<std::vector<double>> virtualSensorHistory;
    std::vector<std::vector<double>> junctionTempHistory;
    std::vector<int> modelCounts;
    std::vector<int> standDeviationThreshold;
    int interval = 0;
    int hisIndex = 0;
    int hisLength = 0;
    double initValue = 0;
    int64_t lastPassTime = 0;

    // Per-pass scratch, sized at construction so a pass never allocates.
    std::vector<double> passInputs;
    const std::string updateStatusName{kJunctionUpdateStatus};
    InternalStatus<int>* updateStatus = nullptr;
    SubstitutionObserver substitutionObserver;
};

inline const double* JunctionTempManager::historyCell(int source, int offset) const {
    if (source < 0 || offset > 0 || offset <= -hisLength) return nullptr;
    const std::vector<std::vector<double>>* history = &realSensorHistory;
    size_t row = static_cast<size_t>(source);
    size_t objects = realSensors.size();
    if (source >= kJunctionTempSourceBase) {
        history = &junctionTempHistory;
        row = static_cast<size_t>(source - kJunctionTempSourceBase);
        objects = junctionTemps.size();
    } else if (source >= kVirtualSensorSourceBase) {
        history = &virtualSensorHistory;
        row = static_cast<size_t>(source - kVirtualSensorSourceBase);
        objects = virtualSensors.size();
    }
    if (row >= objects) return nullptr;
    int slot = hisIndex + offset;
    if (slot < 0) slot += hisLength;
    return &(*history)[row][static_cast<size_t>(slot)];
}

// Listener of "polling_status_<interval*1000>": one full pass on the instance.
void junctionTempUpdate(const std::string& name, int value);
