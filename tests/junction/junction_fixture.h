// Shared set-up of the junction tests: a fake device tree (the platform root),
// a fake clock, captured log lines and configuration parsed from strings.
#pragma once

#include <string>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "platform/debug_level.h"
#include "sensor/real_sensor_manager.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

// <sensorN> element of a real input.
inline std::string realInputXml(int n, const std::string& zone, const std::string& func = "/", int factor = 1000,
                                int low = 0, int high = 100, int tolerance = 0) {
    return "<sensor" + std::to_string(n) + " name=\"" + zone + "\" type=\"cpu\" prop_func=\"" + func +
           "\" prop_value=\"" + std::to_string(factor) + "\" range_low=\"" + std::to_string(low) + "\" range_high=\"" +
           std::to_string(high) + "\" tolerance=\"" + std::to_string(tolerance) + "\"/>";
}

// A "para" element; his_length, init_value and thresholds as given.
inline std::string paraXml(int hisLength = 4, int initValue = 25, const std::string& thresholds = "0,10,20,30") {
    return "<para his_length=\"" + std::to_string(hisLength) + "\" init_value=\"" + std::to_string(initValue) +
           "\" standard_deviation_threshold=\"" + thresholds + "\"/>";
}

// A whole document with a "junctions" element holding `inner`.
inline std::string junctionsDoc(const std::string& inner, const std::string& para = paraXml(),
                                const std::string& interval = "<interval>1</interval>",
                                const std::string& besideJunctions = "") {
    return "<quon_thermal><junctions>" + interval + para + inner + "</junctions>" + besideJunctions + "</quon_thermal>";
}

class JunctionFixture : public ::testing::Test {
  protected:
    // Sensors of an earlier test read its tree, which is gone.
    void SetUp() override { RealSensorManager::getRealSensorManagerInstance()->forgetSensors(); }
    void TearDown() override { setThermalDebugLogLevel(0); }

    tinyxml2::XMLElement* parse(const std::string& xml) {
        EXPECT_EQ(doc_.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
        return doc_.RootElement();
    }
    // Name of the function that wrote the first line containing `text` ("" if none).
    std::string writerOf(const std::string& text) {
        for (const LogLine& line : log_.lines()) {
            if (line.msg.find(text) == std::string::npos) continue;
            size_t end = line.msg.find("() ");
            return end == std::string::npos ? std::string() : line.msg.substr(0, end);
        }
        return std::string();
    }
    // First element of that name anywhere below the root (depth first).
    tinyxml2::XMLElement* find(const char* name) { return findIn(doc_.RootElement(), name); }

    TempTree tree_;
    FakeClock clock_;
    LogCapture log_;
    tinyxml2::XMLDocument doc_;

  private:
    static tinyxml2::XMLElement* findIn(tinyxml2::XMLElement* element, const char* name) {
        if (element == nullptr) return nullptr;
        if (std::string(element->Name()) == name) return element;
        for (tinyxml2::XMLElement* child = element->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement()) {
            if (tinyxml2::XMLElement* hit = findIn(child, name)) return hit;
        }
        return nullptr;
    }
};
