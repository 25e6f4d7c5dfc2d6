/*
 * Turns one configured report element into lines written to a node. The constructor reads the
 * name, the path and the numbered values, tying each value to a virtual sensor. Init() then sends
 * the titles, and each later report() sends the sensors' current values in the same order, so
 * titles and values match by position. mEnabled links the stages: the constructor sets it last,
 * and Init() clears it when a title write fails.
 */
#include "report/report_data.h"

#include <cstdio>

#include <tinyxml2.h>

#include "config/config_readers.h"
#include "config/xml_parser.h"
#include "platform/debug_level.h"
#include "platform/log.h"
#include "report/report_node_writer.h"
#include "sensor/real_sensor_manager.h"

namespace {
constexpr const char* kTag = "QuonThermal:DataReport";
constexpr int kMaxValues = 100;
}  // namespace

ReportData::ReportData(tinyxml2::XMLElement* report) {
    if (!getPropValue<std::string>(report, "name", mName)) {
        QLOGE(kTag, "%s() %d: can't find name prop\n");
        return;
    }
    tinyxml2::XMLElement* para = XMLParser::getChildNodeByName(report, "para");
    if (para == nullptr) {
        QLOGE(kTag, "%s() %d: can't find para node!\n");
        return;
    }
    if (!getPropValue<std::string>(para, "path", mPath)) {
        QLOGE(kTag, "%s() %d: can't find prop path\n");
        return;
    }
    RealSensorManager* sensors = RealSensorManager::getRealSensorManagerInstance();
    for (int m = 0; m < kMaxValues; ++m) {
        char name[32];
        snprintf(name, sizeof name, "%s%d", "data", m);
        tinyxml2::XMLElement* data = XMLParser::getChildNodeByName(report, name);
        // Numbers must run without a gap from data0: with data0, data1 and data3, the walk stops
        // at data2 and data3 is not read.
        if (data == nullptr) break;
        std::string title, sensorName, inputType, writeType;
        if (!getPropValue<std::string>(data, "title", title) ||
            !getPropValue<std::string>(data, "virtual_sensor", sensorName) ||
            !getPropValue<std::string>(data, "input_type", inputType) ||
            !getPropValue<std::string>(data, "write_type", writeType)) {
            QLOGE(kTag, "%s() %d: node:%s find prop failed!\n", name);
            break;
        }
        VirtualSensor* sensor = sensors->addVirtualSensor(sensorName.c_str());
        mSingleReports.push_back(std::make_unique<SingleReportData>(title, sensorName, inputType, writeType, sensor));
        QLOGI(kTag, "%s() %d: build singleReportData:%s success! title:%s virtualSensor:%s inputType:%s writeType:%s\n",
              name, title.c_str(), sensorName.c_str(), inputType.c_str(), writeType.c_str());
    }
    // Reached with an empty value list too; such a report sends no titles and its data line is a
    // bare "data:".
    mEnabled = true;
}

void ReportData::Init() {
    for (const auto& value : mSingleReports) {
        std::string text = "param:" + value->getTitle();
        int rc = 0;
        if (writeReportNode(mPath, text, rc)) {
            if (getThermalDebugLogLevel() >= 1) {
                QLOGI(kTag, "%s() %d: write %s to %s success, rc:%d\n", text.c_str(), mPath.c_str(), rc);
            }
        } else {
            // The loop goes on, so the remaining titles are still written, but no later success
            // sets the flag back.
            mEnabled = false;
            QLOGE(kTag, "%s() %d: write %s to %s failed, rc:%d, set mEnabled false\n", text.c_str(), mPath.c_str(), rc);
        }
    }
}

// A value without a sensor still fills its place with 0, so 41, no sensor and 37 give
// "data:41,0,37".
std::string ReportData::buildDataLine() const {
    std::string line = "data:";
    for (size_t i = 0; i < mSingleReports.size(); ++i) {
        if (i > 0) line += ',';
        line += std::to_string(mSingleReports[i]->getValue());
    }
    return line;
}

void ReportData::report() {
    std::string text = buildDataLine();
    int rc = 0;
    if (writeReportNode(mPath, text, rc)) {
        QLOGI(kTag, "%s() %d: write content %s to %s success, rc:%d\n", text.c_str(), mPath.c_str(), rc);
    } else {
        // A short write lands here too, with a positive rc: 4 bytes taken of the 10 in
        // "data:41,37" logs rc:4.
        QLOGE(kTag, "%s() %d: write content %s to %s failed, rc:%d\n", text.c_str(), mPath.c_str(), rc);
    }
}
