// A fuzzed configuration document builds every manager on a small in-memory
// handset and runs start-up and a few update passes without task threads.
// Must hold: nothing crashes, and the lifetime damage total never decreases.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "bootthermal/boot_thermal.h"
#include "config/xml_parser.h"
#include "core/internal_status_manager.h"
#include "fuzz_support.h"
#include "junction/junction_temp_manager.h"
#include "lifespan/lifespan.h"
#include "lifespan/reserved_data.h"
#include "platform/paths.h"
#include "report/data_report_manager.h"
#include "sensor/cal_operators.h"

namespace {

constexpr int kPasses = 6;
// Zone readings of the passes: a swing that closes rainflow cycles.
constexpr int kSwing[kPasses] = {30000, 60000, 35000, 58000, 20000, 70000};

// What happens to the device between passes, chosen by the input's length so
// that every document meets each of them.
enum class Disturbance { kNone, kLongGap, kWallClockBack, kBadZones };

void disturb(fuzz::Environment& env, Disturbance disturbance) {
    switch (disturbance) {
        case Disturbance::kNone: break;
        // Longer than the history's reset gap.
        case Disturbance::kLongGap: env.clock->advanceMs(31000); break;
        case Disturbance::kWallClockBack: env.clock->jumpWallSeconds(-86400 - 3600); break;
        case Disturbance::kBadZones:
            env.files->setFile(std::string(platform::kThermalZonePrefix) + "1/temp", "garbage");
            env.files->setFile(std::string(platform::kThermalZonePrefix) + "2/temp", "");
            env.files->removeFile(std::string(platform::kThermalZonePrefix) + "3/temp");
            break;
    }
}

void runPasses(fuzz::Environment& env, JunctionTempManager& junctions, DataReportManager& reports,
               const ReservedData& reserved, Disturbance disturbance) {
    std::set<std::string> reportNames;
    for (const auto& report : reports.getReports()) reportNames.insert(report->getName());
    // A long configured interval would only move the clock further.
    int64_t stepMs =
        junctions.getInterval() >= 1 && junctions.getInterval() <= 60 ? junctions.getInterval() * 1000 : 1000;
    uint64_t before = reserved.getResData().totalDamageFromActivation;
    for (int pass = 0; pass < kPasses; ++pass) {
        env.clock->advanceMs(stepMs);
        for (int zone = 0; zone < 4; ++zone) fuzz::setZoneTemp(*env.files, zone, kSwing[pass] + 1000 * zone);
        if (pass >= kPasses / 2) disturb(env, disturbance);
        junctions.updateAllJunctions(true, true, true, true);
        for (const std::string& name : reportNames) reports.notityStatusChange(name, 1);
        uint64_t after = reserved.getResData().totalDamageFromActivation;
        if (after < before) fuzz::fail("the lifetime damage total decreased");
        before = after;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Environment& env = fuzz::environment(2);
    fuzz::installDeviceTree(*env.files);
    env.clock->reset(fuzz::startWallSeconds(), 100);
    env.files->setFile(platform::kConfigPath, std::string(reinterpret_cast<const char*>(data), size));

    XMLParser document(platform::kConfigPath);
    tinyxml2::XMLElement* root = document.getRootNode();

    InternalStatusManager statuses;
    fuzz::forwardJunctionUpdates(&statuses);
    {
        ReservedData reserved(&statuses);
        DataReportManager reports(root);
        JunctionTempManager junctions(root);
        Lifespan lifespan(root, &statuses);
        BootThermal bootThermal(root);
        bootThermal.setPauses(1, 1);
        // Steps placed directly under the root, over a fixed input vector.
        CalOperators formula(root, 4);
        std::vector<double> formulaInputs = {1.5, -2, 40000, 0};

        reserved.FirstStageInit();
        for (const auto& report : reports.getReports()) report->Init();
        lifespan.Init();
        reserved.SecondStageInit();
        junctions.bootTemperatureCalcu();
        if (reserved.getResData().totalDamageFromActivation < fuzz::kStoredTotal) {
            fuzz::fail("the replay lowered the stored damage total");
        }
        runPasses(env, junctions, reports, reserved, static_cast<Disturbance>(size % 4));
        formula.executeCalculations(formulaInputs);
        formula.resetAll();
        formula.executeCalculations(formulaInputs);

        bootThermal.Init();
        BootThermal::waitForWorkerExit();
        bootThermal.execBootThermal();
        document.Init();
    }
    fuzz::forwardJunctionUpdates(nullptr);
    return 0;
}
