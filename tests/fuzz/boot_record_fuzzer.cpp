// A fuzzed boot temperature record is parsed and replayed through a fixed
// configuration whose lifespan formula feeds the damage accounting.
// Must hold: the parser fills its lists only on success and then with rows of
// the header's width; the node ends with the last row's well-formed line; the
// rainflow store stays well formed; the lifetime damage total never decreases.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "core/internal_status_manager.h"
#include "fuzz_support.h"
#include "junction/boot_temperature_record.h"
#include "junction/junction_temp_manager.h"
#include "lifespan/lifespan.h"
#include "lifespan/reserved_data.h"

namespace {

// The sensor names, the output names and write_path are repeated in the checks below and have to
// change together with them. The second formula divides by an input, which a fuzzed row can make
// zero, and its last operator multiplies by 1e300 without being marked as output, so extreme
// values run through the calculation.
const char kConfig[] = R"(<quon_thermal>
  <junctions>
    <interval>1</interval>
    <boot_temp_fast_approximation read_path="/data/boot_temp" write_path="/sys/class/quon/boot_out">
      <input_sensors name="cpu-a,cpu-b,gpu"/>
      <output_sensors name="tj0,tj1"/>
      <boot_temp_fast_approximation_operators0 input_sensor="0,1,2">
        <operator100 cal="max" input_nodes="0,1,2"/>
        <operator101 cal="+" input_nodes="100,-1" input_values="1500" output="1"/>
      </boot_temp_fast_approximation_operators0>
      <boot_temp_fast_approximation_operators1 input_sensor="2,0">
        <operator100 cal="-" input_nodes="0,1"/>
        <operator101 cal="/" input_nodes="100,1" output="1"/>
        <operator102 cal="*" input_nodes="101,-1" input_values="1e300"/>
      </boot_temp_fast_approximation_operators1>
      <boot_lifespan_fast_iteration input_sensor="0,1">
        <operator100 cal="avg" input_nodes="0,1" output="1"/>
      </boot_lifespan_fast_iteration>
    </boot_temp_fast_approximation>
  </junctions>
  <lifespan>
    <config sensor="tj_boot"/>
    <operators>
      <operator100 cal="/" input_nodes="2,-1" input_values="1000"/>
      <operator101 cal="*" input_nodes="100,0" output="1"/>
    </operators>
  </lifespan>
</quon_thermal>)";

tinyxml2::XMLElement* configRoot() {
    // Parsed on the first call and kept for the life of the process, so the elements handed out
    // stay valid for every input.
    static tinyxml2::XMLDocument* document = [] {
        auto* doc = new tinyxml2::XMLDocument();
        doc->Parse(kConfig);
        return doc;
    }();
    return document->RootElement();
}

// Rows the replay will write, or 0 when it writes none.
size_t checkParser() {
    // Both lists start with marker content, so a parser that refuses a record but has already
    // cleared or partly filled them is caught.
    std::vector<std::string> headers = {"untouched"};
    std::vector<std::vector<long long>> rows = {{7}};
    if (!parseBootTemperatureHeaderAndData(fuzz::kBootRecordPath, headers, rows)) {
        if (headers.size() != 1 || headers[0] != "untouched" || rows.size() != 1 ||
            rows[0] != std::vector<long long>{7}) {
            fuzz::fail("a refused record changed the lists");
        }
        return 0;
    }
    if (headers.empty()) fuzz::fail("an accepted record has no header");
    for (const auto& row : rows) {
        if (row.size() != headers.size()) fuzz::fail("an accepted row differs from the header's width");
    }
    // An accepted record can still lack a configured input sensor. The replay then writes nothing,
    // so 0 is returned even though there are rows.
    for (const char* name : {"cpu-a", "cpu-b", "gpu"}) {
        if (std::find(headers.begin(), headers.end(), name) == headers.end()) return 0;
    }
    return rows.size();
}

// The node holds the last row's line: "line,<row>,tj0,<int>,tj1,<int>".
void checkLastLine(size_t rows) {
    std::string line;
    if (!fuzz::environment(1).files->getFile("/sys/class/quon/boot_out", line)) fuzz::fail("the output node is gone");
    // Text left in the node by an earlier input would fail here, so the node has to be empty
    // before each replay.
    if (rows == 0) {
        if (!line.empty()) fuzz::fail("a record that was not replayed wrote a line");
        return;
    }
    long long row = -1;
    long long first = 0;
    long long second = 0;
    int consumed = 0;
    // The %n is not counted in the result, so 3 means that all three numbers were read. It stores
    // how far the match got, and comparing that with the length rejects text after the last
    // number.
    if (sscanf(line.c_str(), "line,%lld,tj0,%lld,tj1,%lld%n", &row, &first, &second, &consumed) != 3 ||
        static_cast<size_t>(consumed) != line.size()) {
        fuzz::fail("the last output line is malformed");
    }
    // Rows count from 0, and the last one is expected whatever the row step: with 5 rows and a
    // step of 3 the line must still carry row 4.
    if (row != static_cast<long long>(rows) - 1) fuzz::fail("the last output line is not the last row's");
    // The numbers were read as long long so that a value outside int shows up here.
    if (first < INT_MIN || first > INT_MAX || second < INT_MIN || second > INT_MAX) fuzz::fail("an output is no int");
}

}  // namespace

// The fuzzer calls this many times in one process. The device tree, clock and record file are
// therefore set again for each input, and the objects under test are built anew, so that a failure
// can be repeated from its input alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Environment& env = fuzz::environment(1);
    fuzz::installDeviceTree(*env.files);
    env.clock->reset(fuzz::startWallSeconds(), 100);
    env.files->setFile(fuzz::kBootRecordPath, std::string(reinterpret_cast<const char*>(data), size));
    // Runs the parser by itself first to learn what the replay should write; the replay comes
    // later from the same stored record.
    const size_t replayedRows = checkParser();

    // Declared outside the inner block so that it outlives the objects that were given its
    // address.
    InternalStatusManager statuses;
    fuzz::forwardJunctionUpdates(&statuses);
    {
        ReservedData reserved(&statuses);
        JunctionTempManager junctions(configRoot());
        Lifespan lifespan(configRoot(), &statuses);
        reserved.FirstStageInit();
        lifespan.Init();
        reserved.SecondStageInit();
        // The row step of the output replay comes from the input's length.
        BootTempFastApproximation* replay = junctions.getBootTempFastApproximation();
        if (replay == nullptr || !replay->isEnabled()) fuzz::fail("the fixed configuration did not build");
        // The step runs from 1 to 3 and is never zero: an input of 7 bytes gives 1 + 7 % 3 = 2.
        replay->execBootTempFastApproximation(1 + static_cast<int>(size % 3));
        checkLastLine(replayedRows);
        if (lifespan.checkRainflowStoreEffectiveness() != -1) fuzz::fail("the rainflow store is not well formed");
        // Checked inside the block, while the reserved data still exists, against the total the
        // device starts with.
        if (reserved.getResData().totalDamageFromActivation < fuzz::kStoredTotal) {
            fuzz::fail("the lifetime damage total decreased");
        }
    }
    // Ends the forwarding before the status manager it points to is destroyed on return.
    fuzz::forwardJunctionUpdates(nullptr);
    return 0;
}
