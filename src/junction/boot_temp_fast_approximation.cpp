/*
 * Turns a recorded temperature table into two replays that run one after the other. The
 * constructor reads paths, sensor names and formulas from the XML element and sets enabled only
 * once each output has its formula; execBootTempFastApproximation returns early without that flag.
 * A run parses the record, maps each configured input name to a column, writes the output lines
 * for all rows, and only then feeds the lifespan formula row by row. Both replays fetch their
 * operands through gatherInputs, which goes from formula position to column to row value.
 */
#include "junction/boot_temp_fast_approximation.h"

#include <charconv>
#include <cstdio>

#include <tinyxml2.h>

#include "config/config_readers.h"
#include "config/xml_parser.h"
#include "core/internal_status_manager.h"
#include "junction/boot_temperature_record.h"
#include "junction/junction_constants.h"
#include "platform/file_io.h"
#include "platform/log.h"
#include "sensor/real_sensor_manager.h"
#include "utils/numeric.h"

namespace {

constexpr const char* kOutputOperatorsPrefix = "boot_temp_fast_approximation_operators";
constexpr const char* kLifespanIteration = "boot_lifespan_fast_iteration";

// The longest 64-bit value, -9223372036854775808, takes 20 characters, so the buffer fits any
// input and the error code needs no check. to_chars writes no terminator, hence the append by
// range.
void appendDecimal(std::string& text, long long value) {
    char digits[24];
    std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, end.ptr);
}

// An empty list counts as failure here, because a formula without inputs has nothing to compute
// from. indexes is replaced only on success.
bool readIndexList(tinyxml2::XMLElement* node, std::vector<int>& indexes) {
    int values[kMaxConfigArray];
    int count = 0;
    if (!getPropValueArray<int>(node, "input_sensor", values, count) || count < 1) return false;
    indexes.assign(values, values + count);
    return true;
}

// Unlike readIndexList, a count of zero passes here; the constructor refuses empty name lists
// itself.
bool readNameList(tinyxml2::XMLElement* node, std::vector<std::string>& names) {
    std::string values[kMaxConfigArray];
    int count = 0;
    if (!getPropValueArray<std::string>(node, "name", values, count)) return false;
    names.assign(values, values + count);
    return true;
}

}  // namespace

// Every early return before enabled is set leaves the object built but inert. Lists may then be
// partly filled, for example when the second formula element is missing, but the replay returns
// before reading them.
BootTempFastApproximation::BootTempFastApproximation(tinyxml2::XMLElement* node,
                                                     const std::string& lifespanSensorName) {
    if (!lifespanSensorName.empty()) {
        lifespanSensor =
            RealSensorManager::getRealSensorManagerInstance()->addVirtualSensor(lifespanSensorName.c_str());
    }
    if (!getPropValue<std::string>(node, "read_path", readPath) ||
        !getPropValue<std::string>(node, "write_path", writePath)) {
        QLOGE(kJunctionTag, "%s() %d: failed to parse read or write path");
        return;
    }
    tinyxml2::XMLElement* inputs = XMLParser::getChildNodeByName(node, "input_sensors");
    tinyxml2::XMLElement* outputs = XMLParser::getChildNodeByName(node, "output_sensors");
    if (inputs == nullptr || outputs == nullptr) {
        QLOGE(kJunctionTag, "%s() %d: no sub node:%s or %s\n", "input_sensors", "output_sensors");
        return;
    }
    std::vector<std::string> inputNames;
    std::vector<std::string> outputNames;
    if (!readNameList(inputs, inputNames) || !readNameList(outputs, outputNames)) {
        QLOGE(kJunctionTag, "%s() %d: get prop name failed!\n");
        return;
    }
    if (inputNames.empty() || outputNames.empty()) {
        QLOGE(kJunctionTag, "%s() %d: invalid inputCount:%d or outputCount:%d", static_cast<int>(inputNames.size()),
              static_cast<int>(outputNames.size()));
        return;
    }
    // The names are stored only after both lists passed their checks, and the counts are taken
    // from the stored lists, so count and list agree.
    inputSensorNames = std::move(inputNames);
    outputSensorNames = std::move(outputNames);
    inputCount = static_cast<int>(inputSensorNames.size());
    outputCount = static_cast<int>(outputSensorNames.size());

    for (int k = 0; k < outputCount; ++k) {
        char name[96];
        // Output k takes its formula from the element with its number appended: output 0 reads
        // boot_temp_fast_approximation_operators0. Numbering must run without gaps from 0 to
        // outputCount - 1, since the first missing element ends the setup.
        snprintf(name, sizeof(name), "%s%d", kOutputOperatorsPrefix, k);
        tinyxml2::XMLElement* formula = XMLParser::getChildNodeByName(node, name);
        if (formula == nullptr) {
            QLOGE(kJunctionTag, "%s() %d: can't find node:%s", name);
            return;
        }
        std::vector<int> indexes;
        if (!readIndexList(formula, indexes)) {
            QLOGE(kJunctionTag, "%s() %d: parse input sensor for:%s error", name);
            return;
        }
        // The width is taken before the move, which leaves indexes without a dependable size. The
        // two lists grow together, so entry k of each belongs to output k.
        const int width = static_cast<int>(indexes.size());
        outputInputIndexes.push_back(std::move(indexes));
        outputCalOperators.emplace_back(new CalOperators(formula, width));
    }
    QLOGI(kJunctionTag, "%s() %d: complete! read:%s write:%s inputCount:%d outputCount:%d calCount:%d",
          readPath.c_str(), writePath.c_str(), inputCount, outputCount, static_cast<int>(outputCalOperators.size()));
    // Set before the lifespan part on purpose of order: that formula is optional, and a missing or
    // unreadable one returns below with the output replay still enabled.
    enabled = true;

    tinyxml2::XMLElement* lifespan = XMLParser::getChildNodeByName(node, kLifespanIteration);
    if (lifespan == nullptr) {
        QLOGE(kJunctionTag, "%s() %d: no sub node:%s\n", kLifespanIteration);
        return;
    }
    std::vector<int> indexes;
    if (!readIndexList(lifespan, indexes)) {
        QLOGE(kJunctionTag, "%s() %d: parse input sensor for:%s error", kLifespanIteration);
        return;
    }
    lifespanInputIndexes = std::move(indexes);
    lifespanCalOperators.reset(new CalOperators(lifespan, static_cast<int>(lifespanInputIndexes.size())));
    QLOGI(kJunctionTag, "%s() %d: init boot lifespan done!");
}

void BootTempFastApproximation::execBootTempFastApproximation(int interval) {
    // Reset ahead of the checks, so a run that is refused or fails to parse reports 0 samples
    // rather than the count of an earlier run.
    lifespanSamples = 0;
    if (interval < 1 || !enabled) {
        QLOGI(kJunctionTag, "%s() %d: not enabled, return!");
        return;
    }
    std::vector<std::string> headers;
    std::vector<std::vector<long long>> rows;
    if (!parseBootTemperatureHeaderAndData(readPath, headers, rows)) {
        QLOGE(kJunctionTag, "%s() %d: parse node:%s failed", readPath.c_str());
        return;
    }
    if (headers.empty() || rows.empty()) {
        QLOGE(kJunctionTag, "%s() %d: invalid headers or dataRows size");
        return;
    }

    // Input position p reads column columns[p]: the first header of that name.
    std::vector<size_t> columns;
    // Formula positions refer to the configured input names, not to the record's columns. With
    // headers a,b,c and inputs c,a this gives columns 2,0, so position 1 reads column 0. One name
    // missing from the header ends the run before anything is written or published.
    for (const std::string& inputName : inputSensorNames) {
        size_t column = 0;
        while (column < headers.size() && headers[column] != inputName) ++column;
        if (column == headers.size()) {
            QLOGE(kJunctionTag, "%s() %d: can't find input sensor:%s", inputName.c_str());
            return;
        }
        QLOGI(kJunctionTag, "%s() %d: find input sensor:%s index:%d", inputName.c_str(), static_cast<int>(column));
        columns.push_back(column);
    }

    // Output replay: outputs are recomputed on rows 0, interval, 2 * interval, ...
    // and repeated under their own row numbers in between.
    std::vector<int> outputs;
    // Scratch operands shared by both replays; gatherInputs clears them at each call.
    std::vector<double> values;
    // One buffer for every row's line: the rows differ only in their digits.
    std::string line;
    int badPosition = 0;
    int counter = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        // With interval 3 the counter runs 0,1,2,0, so rows 0, 3 and 6 are computed while rows 1
        // and 2 write row 0's outputs again. With interval 1 each row is computed.
        if (counter == 0) {
            outputs.clear();
            for (size_t k = 0; k < outputCalOperators.size(); ++k) {
                if (outputCalOperators[k] == nullptr) {
                    QLOGE(kJunctionTag, "%s() %d: null operators, use default 0");
                    outputs.push_back(0);
                } else if (gatherInputs(outputInputIndexes[k], columns, rows[r], values, badPosition)) {
                    // Operands are passed in the order of the formula's own index list, so
                    // reordering that list changes what each operator receives.
                    outputs.push_back(saturatingToInt(outputCalOperators[k]->executeCalculations(values)));
                } else {
                    QLOGE(kJunctionTag, "%s() %d: error input index:%d", badPosition);
                    QLOGE(kJunctionTag, "%s() %d: index dismatch!!! use defaule value 0");
                    outputs.push_back(0);
                }
            }
        }
        // Each formula adds exactly one value, the fallback 0 included, so a bad index costs one
        // output its value but does not shift the others against their names.
        if (outputs.size() != static_cast<size_t>(outputCount)) {
            QLOGE(kJunctionTag, "%s() %d: error write size:%d %d\n", static_cast<int>(outputs.size()), outputCount);
        } else {
            // Row 2 with outputs a=41 and b=39 becomes "line,2,a,41,b,39". assign drops the
            // previous row's text but can reuse its storage.
            line.assign("line,");
            appendDecimal(line, static_cast<long long>(r));
            for (size_t k = 0; k < outputs.size(); ++k) {
                line += ',';
                line += outputSensorNames[k];
                line += ',';
                appendDecimal(line, outputs[k]);
            }
            // A failed write is only logged; the remaining rows and the lifespan replay still run.
            int rc = platform::writeNode(writePath, line);
            if (rc >= 0) {
                QLOGI(kJunctionTag, "%s() %d: write %s to %s success, rc:%d", line.c_str(), writePath.c_str(), rc);
            } else {
                QLOGE(kJunctionTag, "%s() %d: write %s to %s failed, rc:%d", line.c_str(), writePath.c_str(), -1);
            }
        }
        if (++counter >= interval) counter = 0;
    }

    // Lifespan replay: one damage sample per row, in row order.
    // Published once per row: found once.
    InternalStatus<int>* update =
        InternalStatusManager::getInternalStatusManagerInstance()->getStatusHandle<int>(updateStatusName);
    // This loop ignores interval: the formula runs on each row, so the number of samples follows
    // the length of the record.
    for (const std::vector<long long>& row : rows) {
        if (lifespanCalOperators == nullptr) {
            QLOGE(kJunctionTag, "%s() %d: null boot lifespan operators");
            break;
        }
        // Here a bad position ends the replay instead of yielding 0, so no made-up sample is
        // published. Positions and columns stay the same for all rows, so such an error already
        // shows on the first row and the count stays 0.
        if (!gatherInputs(lifespanInputIndexes, columns, row, values, badPosition)) {
            QLOGE(kJunctionTag, "%s() %d: error input index:%d", badPosition);
            QLOGE(kJunctionTag, "%s() %d: index dismatch!!!");
            break;
        }
        const int value = saturatingToInt(lifespanCalOperators->executeCalculations(values));
        QLOGI(kJunctionTag, "%s() %d: update for lifespan value:%d", value);
        // The damage accounting samples this sensor, not the status value.
        if (lifespanSensor != nullptr) lifespanSensor->setValue(value);
        // Must follow setValue: anything that samples the sensor on this publication would
        // otherwise read the previous row's value.
        InternalStatusManager::updateValue<int>(update, updateStatusName, value);
        ++lifespanSamples;
    }
    QLOGI(kJunctionTag, "%s() %d: done!");
}

// badPosition is written only on failure, and values then holds just the operands gathered before
// the bad one, so callers must not use it. The row itself is indexed without a check; that relies
// on the parser accepting only rows as wide as the header.
bool BootTempFastApproximation::gatherInputs(const std::vector<int>& positions, const std::vector<size_t>& columns,
                                             const std::vector<long long>& row, std::vector<double>& values,
                                             int& badPosition) const {
    values.clear();
    for (int position : positions) {
        if (position < 0 || static_cast<size_t>(position) >= columns.size()) {
            badPosition = position;
            return false;
        }
        values.push_back(static_cast<double>(row[columns[static_cast<size_t>(position)]]));
    }
    return true;
}

// snprintf cuts the text at 511 characters, so very long paths cost the fields at the end. The
// lifespan field tells whether a formula exists, not whether a replay has run.
std::string BootTempFastApproximation::dumpInfo() const {
    char text[512];
    snprintf(text, sizeof(text), "enabled:%d read:%s write:%s inputCount:%d outputCount:%d lifespan:%d sensor:%s",
             enabled ? 1 : 0, readPath.c_str(), writePath.c_str(), inputCount, outputCount,
             lifespanCalOperators != nullptr ? 1 : 0,
             lifespanSensor != nullptr ? lifespanSensor->getName().c_str() : "");
    return text;
}
