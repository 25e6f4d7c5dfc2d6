// The picture's axes and colours: a junction that only passes a model vote on
// is not a temperature; neighbouring lines never share a hue.
#include "tools/replay/plot/plot_style.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "junction/junction_temp_manager.h"
#include "platform/log.h"
#include "support/own_process.h"

namespace {

// tj reads zone 0 directly besides the vote. model reads the vote alone, and although the vote is
// computed from a zone through spread, that does not count. from_junction reaches a zone through
// junction 0 (1000), and its own past value (1002) adds nothing. self_only reads itself and model,
// neither of which leads to a zone.
const char* const kModel = R"(<quon_thermal><junctions>
  <para his_length="3" init_value="30000" standard_deviation_threshold="0,1000,2000"/>
  <sensor0 name="plot-cpu" type="cpu" prop_func="*" prop_value="1" range_low="1" range_high="200000" tolerance="0"/>
  <virtual_sensor100 name="spread" input_sensor="0" input_index="0">
    <operator100 cal="=" input_nodes="0" output="1"/>
  </virtual_sensor100>
  <virtual_sensor101 name="vote" update_func="decide_which_model" input_sensor="100" input_index="0"/>
  <junction_temp0 name="tj" write_path="/sys/kernel/test/tj">
    <junction_temp_calculation_operators input_sensor="101,0" input_index="0,0">
      <operator100 cal="+" input_nodes="1,-1" input_values="1000" output="1"/>
    </junction_temp_calculation_operators>
  </junction_temp0>
  <junction_temp1 name="model" write_path="/sys/kernel/test/model">
    <junction_temp_calculation_operators input_sensor="101" input_index="0">
      <operator100 cal="=" input_nodes="0" output="1"/>
    </junction_temp_calculation_operators>
  </junction_temp1>
  <junction_temp2 name="from_junction" write_path="/sys/kernel/test/j2">
    <junction_temp_calculation_operators input_sensor="1000,1002" input_index="-1,-1">
      <operator100 cal="max" input_nodes="0,1" output="1"/>
    </junction_temp_calculation_operators>
  </junction_temp2>
  <junction_temp3 name="self_only" write_path="/sys/kernel/test/j3">
    <junction_temp_calculation_operators input_sensor="1003,1001" input_index="-1,0">
      <operator100 cal="+" input_nodes="0,1" output="1"/>
    </junction_temp_calculation_operators>
  </junction_temp3>
</junctions></quon_thermal>)";

// The model builds the sensor registry, which later tests expect to find unbuilt.
TEST(PlotStyle, OnlyJunctionsThatReachAZoneAreTemperatures) {
    runInOwnProcess([] {
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse(kModel), tinyxml2::XML_SUCCESS);
        platform::setLogDiscard(true);
        JunctionTempManager model(doc.RootElement());
        platform::setLogDiscard(false);
        ASSERT_EQ(model.getJunctionTemps().size(), 4u);
        const std::vector<bool> temperature = replay::temperatureJunctions(model);
        EXPECT_EQ(temperature, (std::vector<bool>{true, false, true, false}));
    });
}

// Hue in whole degrees, 0 to 359, from "#rrggbb", or -1 for grey. With "#ff8000" red is largest
// and h is about 0.5, so the result is 30.
int hue(const char* colour) {
    long rgb = strtol(colour + 1, nullptr, 16);
    double r = ((rgb >> 16) & 255) / 255.0, g = ((rgb >> 8) & 255) / 255.0, b = (rgb & 255) / 255.0;
    double hi = std::max(r, std::max(g, b)), lo = std::min(r, std::min(g, b));
    if (hi - lo < 0.15) return -1;  // grey: no hue
    double h = hi == r ? (g - b) / (hi - lo) : hi == g ? 2 + (b - r) / (hi - lo) : 4 + (r - g) / (hi - lo);
    // When red is largest and blue exceeds green, h is negative. Adding 360 before the remainder
    // keeps the result in range, so "#ff0080" gives 329.
    return static_cast<int>(h * 60 + 360) % 360;
}

// Takes the shorter way round the colour circle: 350 and 10 differ by 340, which becomes 20. Two
// greys count as equal, and a grey against a colour as the largest distance, 180.
int hueDistance(int a, int b) {
    if (a < 0 || b < 0) return a == b ? 0 : 180;
    int d = std::abs(a - b) % 360;
    return d > 180 ? 360 - d : d;
}

TEST(PlotStyle, NeighbouringLinesDifferInHue) {
    // The last step asks for the colour at index zoneColourCount(), one past the last, so the
    // lookup must accept that index and its colour must also stand apart from the one before.
    for (size_t i = 0; i < replay::zoneColourCount(); ++i) {
        EXPECT_GE(hueDistance(hue(replay::zoneColour(i)), hue(replay::zoneColour(i + 1))), 25)
            << replay::zoneColour(i) << " " << replay::zoneColour(i + 1);
    }
    for (size_t i = 0; i < replay::junctionColourCount(); ++i) {
        EXPECT_GE(hueDistance(hue(replay::junctionColour(i)), hue(replay::junctionColour(i + 1))), 25)
            << replay::junctionColour(i) << " " << replay::junctionColour(i + 1);
    }
}

}  // namespace
