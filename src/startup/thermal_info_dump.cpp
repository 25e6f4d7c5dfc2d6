/*
 * Writes a text snapshot of the thermal zones and of what the configuration document yields. The
 * zone part reads sysfs directly and needs no configuration. The second part loads the document,
 * passes its root element to temporary managers and prints the state they hold after construction.
 * A zone file that cannot be read shows its error text where the value would stand, and the dump
 * goes on.
 */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "bootthermal/boot_thermal.h"
#include "config/xml_parser.h"
#include "junction/junction_temp_manager.h"
#include "lifespan/lifespan.h"
#include "platform/file_io.h"
#include "platform/paths.h"
#include "report/data_report_manager.h"
#include "startup/debug_dumps.h"
#include "utils/thermal_utils.h"

namespace {

// The first line of a small sysfs file, without its newline.
bool readFirstLine(const std::string& path, std::string& line, std::string& error) {
    std::string text;
    if (!platform::readWholeFile(path, text)) {
        error = strerror(errno);
        return false;
    }
    // Without a newline, find gives npos and substr keeps the whole text; an empty text gives an
    // empty line and still counts as success.
    line = text.substr(0, text.find('\n'));
    return true;
}

// Zone numbers of the thermal class directory in rising order.
std::vector<int> zoneNumbers() {
    std::vector<std::string> names;
    std::vector<int> numbers;
    if (!platform::listDirectory(platform::kThermalDir, names)) return numbers;
    const std::string prefix = "thermal_zone";
    for (const std::string& name : names) {
        if (name.compare(0, prefix.size(), prefix) != 0 || name.size() == prefix.size()) continue;
        const std::string digits = name.substr(prefix.size());
        // Nine digits fit an int, so atoi cannot overflow here. "thermal_zone12" gives 12, while
        // "thermal_zone1a" is skipped.
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
        numbers.push_back(atoi(digits.c_str()));
    }
    // Sorted as numbers, because as text zone 10 would come before zone 2.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

bool dumpZones(FILE* out) {
    std::vector<int> numbers = zoneNumbers();
    fprintf(out, "thermal zones in %s: %zu\n", platform::kThermalDir, numbers.size());
    for (int n : numbers) {
        const std::string dir = platform::kThermalZonePrefix + std::to_string(n) + "/";
        std::string type, temp, error;
        if (!readFirstLine(dir + "type", type, error)) type = "(" + error + ")";
        if (!readFirstLine(dir + "temp", temp, error)) temp = "(" + error + ")";
        fprintf(out, "thermal_zone%d type:%s temp:%s", n, type.c_str(), temp.c_str());
        for (int trip = 0;; ++trip) {
            const std::string base = dir + "trip_point_" + std::to_string(trip) + "_";
            // The loop has no other end than the first index without a temp file, so trip points
            // after a gap would not be shown. Existence decides, not readability: a trip point
            // that exists but cannot be read prints its error and the loop continues.
            if (!platform::pathExists(base + "temp")) break;
            std::string value, kind;
            if (!readFirstLine(base + "temp", value, error)) value = "(" + error + ")";
            fprintf(out, " trip_point_%d:%s", trip, value.c_str());
            // The kind is optional: when it cannot be read, the value stands without parentheses
            // after it.
            if (readFirstLine(base + "type", kind, error)) fprintf(out, "(%s)", kind.c_str());
        }
        fputc('\n', out);
    }
    // True as soon as one zone is listed, even if its files could not be read. A directory that
    // cannot be listed looks the same as one without zones: count 0 and false.
    return !numbers.empty();
}

void dumpJunctions(FILE* out, tinyxml2::XMLElement* root) {
    // A local manager built from the given root, not the shared instance, so the output shows what
    // the document yields and not the state of a running daemon.
    JunctionTempManager junctions(root);
    fprintf(out, "junctions: %s\n", junctions.dumpInfo().c_str());
    for (size_t i = 0; i < junctions.getRealSensors().size(); ++i) {
        fprintf(out, "  real sensor %zu: %s\n", i, junctions.getRealSensors()[i]->dumpInfo().c_str());
    }
    for (size_t i = 0; i < junctions.getVirtualSensors().size(); ++i) {
        fprintf(out, "  selector %zu: %s\n", i, junctions.getVirtualSensors()[i]->dumpInfo().c_str());
    }
    for (size_t i = 0; i < junctions.getJunctionTemps().size(); ++i) {
        fprintf(out, "  junction temperature %zu: %s\n", i, junctions.getJunctionTemps()[i]->dumpInfo().c_str());
    }
    BootTempFastApproximation* boot = junctions.getBootTempFastApproximation();
    // The pointer is null when there is no boot replay, so it is tested before dumpInfo is called.
    fprintf(out, "boot replay: %s\n", boot != nullptr ? boot->dumpInfo().c_str() : "not configured");
}

void dumpReports(FILE* out, tinyxml2::XMLElement* root) {
    DataReportManager reports(root);
    fprintf(out, "data reports: %zu\n", reports.getReports().size());
    for (size_t i = 0; i < reports.getReports().size(); ++i) {
        const ReportData& report = *reports.getReports()[i];
        fprintf(out, "  report %zu: name:%s path:%s enabled:%d values:%zu\n", i, report.getName().c_str(),
                report.getPath().c_str(), report.isEnabled() ? 1 : 0, report.getSingleReports().size());
    }
}

void dumpBootThermal(FILE* out, tinyxml2::XMLElement* root) {
    BootThermal bootThermal(root);
    fprintf(out, "boot thermal: enabled:%d entries:%zu\n", bootThermal.isEnabled() ? 1 : 0,
            bootThermal.getInfos().size());
    for (const auto& info : bootThermal.getInfos()) {
        // The lookup goes by zone type and gives -1 without a match. Zone 0 is a valid result,
        // hence the >= 0 test below.
        int zone = findThermalZoneByName(info->mTz.c_str());
        // The strings behind these c_str() pointers are temporaries that live until the end of the
        // full statement, so they must stay inside the call.
        fprintf(out, "  zone type %s: %s trips:%s targets:%s\n", info->mTz.c_str(),
                zone >= 0 ? ("thermal_zone" + std::to_string(zone)).c_str() : "no such zone",
                dumpVector<int>(info->mTrips).c_str(), dumpVector<int>(info->mTargets).c_str());
    }
}

// Built as the daemon builds its managers, from the same document, but without
// the reserved record (whose set-up writes to the driver) and without starting
// anything.
bool dumpConfiguration(FILE* out) {
    // Declared first so that it outlives the managers below: tinyxml2 elements belong to their
    // document and root must stay valid while they are built.
    XMLParser document(platform::kConfigPath);
    tinyxml2::XMLElement* root = document.getRootNode();
    fprintf(out, "configuration %s: %s\n", platform::kConfigPath,
            root != nullptr ? "loaded" : "not loaded, every manager stays disabled (the log says why)");
    if (root == nullptr) return false;
    dumpJunctions(out, root);
    {
        Lifespan lifespan(root);
        fprintf(out, "lifespan: enabled:%d day data node:%s\n", lifespan.isEnabled() ? 1 : 0,
                lifespan.getTimeBlocks().isAvailable() ? "present" : "absent");
    }
    dumpReports(out, root);
    dumpBootThermal(out, root);
    return true;
}

}  // namespace

bool dumpThermalInfo(FILE* out) {
    // The zones come first and do not depend on the document, so they are printed even when it
    // fails to load. Either part is enough for true.
    bool zones = dumpZones(out);
    fputc('\n', out);
    bool configuration = dumpConfiguration(out);
    fflush(out);
    return zones || configuration;
}
