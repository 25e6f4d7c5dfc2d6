// The lines that mark where a registry or a formula begins and ends its life,
// one table for every class that writes them.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "config/xml_parser.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "sensor/cal_operators.h"
#include "sensor/real_sensor_manager.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

namespace {

// The act builds and drops its object inside its own scope, so by the time it returns the
// destruction line has been written as well as the construction line.
struct LifecycleCase {
    const char* what;
    const char* tag;
    std::function<void()> act;
    // The informational lines of the tag the act writes, each after "name() line: ".
    std::vector<std::string> lines;
};

// Cuts at the first separator, so a later one in the text survives: "Construction, using xml:
// /vendor/..." keeps its path. A message without a separator comes back whole, less its trailing
// newlines.
std::string afterPrefix(const std::string& msg) {
    size_t at = msg.find(": ");
    std::string text = at == std::string::npos ? msg : msg.substr(at + 2);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(LifecycleLogTest, EachClassMarksItsLifeOnce) {
    TempTree tree;
    const LifecycleCase cases[] = {
        {"configuration document",
         "QuonThermal:XmlParser",
         [] { XMLParser parser(platform::kConfigPath); },
         {"Construction, using xml: /vendor/etc/pem/thermal_config.xml", "Destruction"}},
        {"formula",
         "QuonThermal:CalOperators",
         [] {
             // Declared before the formula so that it is destroyed after it; the formula is built
             // from a pointer into this document.
             tinyxml2::XMLDocument doc;
             doc.Parse("<formula><operator100 cal=\"=\" input_nodes=\"0\"/></formula>");
             CalOperators formula(doc.FirstChildElement());
         },
         {"Destruct"}},
        {"sensor registry",
         "QuonThermal:RealSensor",
         [] {
             RealSensorManager registry;
             registry.Init();
             registry.DeInit();
         },
         {"Construction", "Init", "DeInit", "Destruction"}},
    };
    for (const LifecycleCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh capture for each row keeps the lines of one class from being counted for the
        // next.
        LogCapture log;
        c.act();
        std::vector<std::string> got;
        for (const LogLine& line : log.lines()) {
            if (line.tag == c.tag && line.prio == platform::LOG_INFO) got.push_back(afterPrefix(line.msg));
        }
        // Whole lists are compared, so a missing, repeated or reordered line fails, not just a
        // wrong text.
        EXPECT_EQ(got, c.lines) << log.dump();
    }
}

}  // namespace
