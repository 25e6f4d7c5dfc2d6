#include "report/data_report_manager.h"

#include <cstdio>
#include <set>

#include <tinyxml2.h>

#include "config/xml_parser.h"
#include "core/internal_status_manager.h"
#include "core/task_data.h"
#include "core/task_thread_manager.h"
#include "platform/debug_level.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "report/report_node_writer.h"

namespace {

constexpr const char* kTag = "QuonThermal:DataReport";
constexpr int kMaxReports = 100;

// Runs on the publisher's thread: only hands the work to the light thread, so
// node writes never hold up the publisher.
void statusIntCallback(const std::string& name, int value) {
    TaskData task;
    task.kind = TASK_LIGHT;
    task.reserved = 0;
    task.callback = notifyDataReportManager;
    task.ints.push_back(value);
    task.strings.push_back(name);
    task.extra = nullptr;
    TaskThreadManager::getTaskThreadManagerInstance()->executeTask(std::move(task));
}

}  // namespace

DataReportManager* DataReportManager::getDataReportManagerInstance() {
    static DataReportManager instance(XMLParser::getXMLParserInstance()->getRootNode());
    return &instance;
}

DataReportManager::DataReportManager(tinyxml2::XMLElement* root) {
    if (root == nullptr) {
        QLOGE(kTag, "%s() %d: no root node\n");
        return;
    }
    tinyxml2::XMLElement* container = XMLParser::getChildNodeByName(root, "data_report");
    if (container == nullptr) {
        QLOGE(kTag, "%s() %d: no data_report node\n");
        return;
    }
    for (int n = 0; n < kMaxReports; ++n) {
        char name[32];
        snprintf(name, sizeof name, "%s%d", "report", n);
        tinyxml2::XMLElement* element = XMLParser::getChildNodeByName(container, name);
        if (element == nullptr) break;
        auto report = std::make_unique<ReportData>(element);
        if (!report->isEnabled()) continue;
        mReports.push_back(std::move(report));
        QLOGI(kTag, "%s() %d: find and add node:%s\n", name);
    }
    QLOGI(kTag, "%s() %d: done!\n");
}

DataReportManager::~DataReportManager() { QLOGI(kTag, "%s() %d: done!\n"); }

void DataReportManager::FirstStageInit() {
    QLOGI(kTag, "%s() %d: Init, reset all params\n");
    // The driver does not answer this command; a missing node is not an error here.
    platform::writeNode(platform::kLifespanParamNode, "2");
    for (const auto& report : mReports) {
        QLOGI(kTag, "%s() %d: init %s\n", report->getName().c_str());
        report->Init();
    }
    // One listener per distinct name: notityStatusChange runs every report of
    // that name, so a second listener would write them all twice. Each report
    // is still announced as subscribed, since the shared listener serves it.
    std::set<std::string> registered;
    InternalStatusManager* store = InternalStatusManager::getInternalStatusManagerInstance();
    for (const auto& report : mReports) {
        if (!report->isEnabled()) continue;
        if (registered.insert(report->getName()).second) {
            store->registerStatusListener<int>(report->getName(), statusIntCallback);
        }
        QLOGI(kTag, "%s() %d: register listener for:%s done!\n", report->getName().c_str());
    }
    QLOGI(kTag, "%s() %d: done!\n");
}

void DataReportManager::SecondStageInit() {
    int rc = 0;
    writeReportNode(platform::kLifespanParamNode, "3", rc);
    QLOGI(kTag, "%s() %d: write to stop boot temperature record, rc:%d", rc);
}

void DataReportManager::notityStatusChange(const std::string& statusName, int value) {
    if (getThermalDebugLogLevel() >= 1) {
        QLOGI(kTag, "%s() %d: start! statusName:%s value:%d\n", statusName.c_str(), value);
    }
    // The walk ends with the last report of that name, as a walk for a single
    // report would end with it; without one it covers the whole list.
    size_t end = mReports.size();
    for (size_t i = mReports.size(); i > 0; --i) {
        const ReportData* report = mReports[i - 1].get();
        if (report != nullptr && report->isEnabled() && report->getName() == statusName) {
            end = i;
            break;
        }
    }
    for (size_t i = 0; i < end; ++i) {
        ReportData* report = mReports[i].get();
        if (report == nullptr || !report->isEnabled()) {
            QLOGE(kTag, "%s() %d: reportData%d null or disabled! continue!\n", static_cast<int>(i));
            continue;
        }
        if (report->getName() != statusName) continue;
        if (getThermalDebugLogLevel() >= 1) { QLOGI(kTag, "%s() %d: start report:%s\n", report->getName().c_str()); }
        report->report();
    }
}

void notifyDataReportManager(std::vector<int>& ints, std::vector<double>& /*doubles*/,
                             std::vector<std::string>& strings, void* /*extra*/) {
    if (strings.empty() || ints.empty()) {
        QLOGE(kTag, "%s() %d: empty input, return");
        return;
    }
    DataReportManager::getDataReportManagerInstance()->notityStatusChange(strings[0], ints[0]);
}
