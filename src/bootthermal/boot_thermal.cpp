/*
 * Writes configured values into the trip point files of thermal zones, with the work split over
 * three stages. The constructor turns the configuration into entries, Init looks up each entry's
 * zone directory and starts the one worker thread, and execBootThermal writes whatever is still
 * pending and reports whether another attempt is needed. The worker's handle and started flag are
 * shared by all instances under gWorkerMutex, while the entries have no lock of their own, so Init
 * leaves them alone once a worker has started.
 */
#include "bootthermal/boot_thermal.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include <pthread.h>
#include <tinyxml2.h>

#include "config/config_readers.h"
#include "config/xml_parser.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "utils/thermal_utils.h"

namespace {

constexpr const char* kTag = "QuonThermal:BootThermal";
constexpr int kMaxNodes = 32;

// One worker per process, whichever instance starts it.
std::mutex gWorkerMutex;
pthread_t gWorker;
bool gWorkerStarted = false;

// Reads a list attribute; a missing or malformed list counts as empty, so the
// entry is skipped instead of writing a partial list.
std::vector<int> readIntList(tinyxml2::XMLElement* node, const char* name) {
    int values[kMaxConfigArray];
    int count = 0;
    if (!getPropValueArray<int>(node, name, values, count)) return {};
    return std::vector<int>(values, values + count);
}

}  // namespace

BootThermal* BootThermal::getBootThermalInstance() {
    // Built on the first call and kept for the life of the process, so the configuration has to be
    // loaded before anyone asks for the instance.
    static BootThermal instance(XMLParser::getXMLParserInstance()->getRootNode());
    return &instance;
}

BootThermal::BootThermal(tinyxml2::XMLElement* root) {
    if (root == nullptr) {
        QLOGE(kTag, "%s() %d: no root node!\n");
        return;
    }
    tinyxml2::XMLElement* bootThermalNode = XMLParser::getChildNodeByName(root, "boot_thermal");
    if (bootThermalNode == nullptr) {
        QLOGE(kTag, "%s() %d: no bootThermalNode!\n");
        return;
    }
    tinyxml2::XMLElement* paraNode = XMLParser::getChildNodeByName(bootThermalNode, "para");
    if (paraNode == nullptr) {
        QLOGE(kTag, "%s() %d: no paraNode!\n");
        return;
    }
    // Entries must be numbered without gaps from node0, as the first missing number ends the
    // search: with node0, node1 and node3, node3 is never read.
    for (int n = 0; n < kMaxNodes; ++n) {
        char name[32];
        snprintf(name, sizeof name, "node%d", n);
        tinyxml2::XMLElement* node = XMLParser::getChildNodeByName(paraNode, name);
        if (node == nullptr) {
            QLOGI(kTag, "%s() %d: can't find node %s\n", name);
            break;
        }
        std::string tz;
        getPropValue<std::string>(node, "tz", tz);
        std::vector<int> trips = readIntList(node, "trip");
        std::vector<int> targets = readIntList(node, "target");
        QLOGI(kTag, "%s() %d: parse node:%s tz:%s trip:%d target:%d tripLength:%d targetLength:%d\n", name, tz.c_str(),
              trips.empty() ? 0 : trips[0], targets.empty() ? 0 : targets[0], static_cast<int>(trips.size()),
              static_cast<int>(targets.size()));
        // Trips and targets are paired by position, so lists of different lengths drop the whole
        // entry. Later nodes are still read.
        if (trips.empty() || trips.size() != targets.size()) continue;
        auto info = std::make_unique<BootThermalInfo>();
        info->mTz = tz;
        info->mTrips = std::move(trips);
        info->mTargets = std::move(targets);
        mInfos.push_back(std::move(info));
    }
    if (!mInfos.empty()) {
        QLOGI(kTag, "%s() %d: bootThermal size:%d, enabled!\n", static_cast<int>(mInfos.size()));
        mEnabled = true;
    }
    QLOGI(kTag, "%s() %d: done\n");
}

void BootThermal::setPauses(uint32_t bootPollPauseMs, uint32_t retryPauseMs) {
    mBootPollPauseMs = bootPollPauseMs;
    mRetryPauseMs = retryPauseMs;
}

void BootThermal::Init() {
    if (!mEnabled) {
        QLOGE(kTag, "%s() %d: not enabled, return\n");
        return;
    }
    std::lock_guard<std::mutex> lock(gWorkerMutex);
    // The worker reads the entries without a lock; resolving them again under
    // its feet would race with it.
    if (gWorkerStarted) {
        QLOGI(kTag, "%s() %d: worker already started, return\n");
        return;
    }
    bool anyFound = false;
    for (const auto& info : mInfos) {
        int zone = findThermalZoneByName(info->mTz.c_str());
        if (zone < 0) {
            // Clears what an earlier Init may have found. Without any zone no worker starts, so
            // Init can be called again later and repeat the lookup.
            info->mFound = false;
            info->mPath.clear();
            QLOGE(kTag, "%s() %d: can't find tz:%s\n", info->mTz.c_str());
            continue;
        }
        info->mPath = platform::kThermalZonePrefix + std::to_string(zone);
        info->mFound = true;
        anyFound = true;
        QLOGI(kTag, "%s() %d: tz:%s path:%s\n", info->mTz.c_str(), info->mPath.c_str());
    }
    if (!anyFound) {
        QLOGI(kTag, "%s() %d: BootThermal unready, don't moniting\n");
        return;
    }
    QLOGI(kTag, "%s() %d: BootThermal ready, start moniting\n");
    // The thread gets a bare pointer to this object, which must therefore outlive it.
    if (pthread_create(&gWorker, nullptr, BootThermalProcess, this) != 0) {
        QLOGE(kTag, "%s() %d: create bootThermal thread failed!\n");
        return;
    }
    // Set only after the thread exists, so waitForWorkerExit never joins an invalid handle and a
    // failed start can be tried again.
    gWorkerStarted = true;
}

// Goes on after a failed write so that one bad trip point does not hold back the others. The entry
// still counts as failed, and the next attempt writes all its trip points again.
bool BootThermal::writeEntry(BootThermalInfo& info) {
    bool allWritten = true;
    for (size_t i = 0; i < info.mTrips.size(); ++i) {
        std::string file = info.mPath + "/trip_point_" + std::to_string(info.mTrips[i]) + "_temp";
        std::string text = std::to_string(info.mTargets[i]);
        int written = platform::writeNode(file, text);
        // A partly written value is not the configured trip point.
        if (written < 0 || static_cast<size_t>(written) != text.size()) {
            QLOGE_AS("execBootThermal", kTag, "%s() %d: write %s to %s failed", text.c_str(), file.c_str());
            allWritten = false;
        }
    }
    return allWritten;
}

bool BootThermal::execBootThermal() {
    QLOGI(kTag, "%s() %d: start!");
    if (!mEnabled || mInfos.empty()) {
        QLOGE(kTag, "%s() %d: not enabled, return");
        // Nothing can be written here, so true keeps a caller that retries on false from trying
        // again.
        return true;
    }
    bool allDone = true;
    for (const auto& info : mInfos) {
        // A zone missing at Init was reported there; it has no file to write.
        if (info->mDone || !info->mFound) continue;
        info->mDone = writeEntry(*info);
        if (!info->mDone) allDone = false;
    }
    return allDone;
}

void BootThermal::waitForWorkerExit() {
    std::lock_guard<std::mutex> lock(gWorkerMutex);
    if (!gWorkerStarted) return;
    // The mutex is held during the join, so an Init called meanwhile waits until the worker has
    // ended. The worker itself must never take this mutex, or both would wait forever.
    pthread_join(gWorker, nullptr);
    gWorkerStarted = false;
}
