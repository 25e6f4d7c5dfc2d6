// Fuzzed step lists and inputs for the formula evaluator. The bytes are decoded
// into a formula element (any function name, input count, node index and
// constant, including NaN and infinities) and an input vector.
// Must hold: evaluation after resetAll() repeats the first evaluation exactly,
// since step results are a formula's only state; the compiled evaluation and
// the step-by-step interpretation agree bit for bit and line for line (a NaN
// is a NaN: which of two NaN operands a sum or product hands on, and so the
// sign a line prints for it, is the compiler's choice); nothing crashes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "fuzz_support.h"
#include "platform/log.h"
#include "sensor/cal_operators.h"
#include "utils/numeric.h"

namespace {

const char* const kCalNames[] = {"=",
                                 "+",
                                 "-",
                                 "*",
                                 "/",
                                 "exp",
                                 ">=",
                                 "<=",
                                 ">",
                                 "<",
                                 "^",
                                 "==",
                                 "!=",
                                 "clamp",
                                 "max",
                                 "min",
                                 "sum",
                                 "avg",
                                 "avg_filter",
                                 "input_filter_replace",
                                 "switch",
                                 "range_switch",
                                 "std_deviation",
                                 "variance",
                                 "dot_product",
                                 "bogus",
                                 ""};
constexpr int kCalCount = static_cast<int>(sizeof kCalNames / sizeof kCalNames[0]);

class Bytes {
  public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    double real() {
        static const double kSpecial[] = {0.0,    -0.0, 1.0,      -1.0,      0.5,   2.0,   1e308, -1e308,
                                          5e-324, NAN,  INFINITY, -INFINITY, 30000, 45000, 1e9,   -3.0};
        uint8_t kind = byte();
        if (kind < 128) return static_cast<double>(static_cast<int8_t>(byte())) * (kind % 8 == 0 ? 1000 : 1);
        if (kind < 200) return kSpecial[kind % (sizeof kSpecial / sizeof kSpecial[0])];
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
        double value;
        memcpy(&value, &bits, sizeof value);
        return value;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

std::string text(double value) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", value);
    return buf;
}

// Node index: a constant, an input element, a step reference, or something
// beyond every range.
int nodeIndex(uint8_t b, int inputs, int steps) {
    int pick = b >> 2;
    switch (b & 3) {
        case 0: return -1 - pick % 3;
        case 1: return pick % (inputs + 2);
        case 2: return 100 + pick % (steps + 2);
        default: {
            static const int kOdd[] = {99, 199, 200, 1000, 2147483647, -2147483647 - 1, 64, 150};
            return kOdd[pick % 8];
        }
    }
}

std::string buildFormula(Bytes& in, int inputCount) {
    int steps = in.byte() % 26;
    std::string xml = "<formula>";
    for (int s = 0; s < steps; ++s) {
        uint8_t func = in.byte();
        uint8_t flags = in.byte();
        int count = in.byte() % 12;
        xml += "<operator" + std::to_string(100 + s) + " cal=\"" + kCalNames[func % kCalCount] + "\"";
        std::string nodes;
        int negatives = 0;
        for (int i = 0; i < count; ++i) {
            int node = nodeIndex(in.byte(), inputCount, steps);
            if (node < 0) ++negatives;
            nodes += (i > 0 ? "," : "") + std::to_string(node);
        }
        if (count > 0) xml += " input_nodes=\"" + nodes + "\"";
        if ((flags & 2) == 0 && negatives > 0) {
            // Sometimes fewer constants than constant slots.
            int constants = (flags & 8) != 0 ? negatives - 1 : negatives;
            std::string values;
            for (int i = 0; i < constants; ++i) values += (i > 0 ? "," : "") + text(in.real());
            if (!values.empty()) xml += " input_values=\"" + values + "\"";
        }
        if ((flags & 1) != 0) xml += (flags & 4) != 0 ? " output=\"x1\"" : " output=\"1\"";
        xml += "/>";
    }
    // A gap ends the list: a step after it must never be built.
    if (steps > 0 && (steps & 1) != 0) xml += "<operator" + std::to_string(102 + steps) + " cal=\"=\" output=\"1\"/>";
    return xml + "</formula>";
}

bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || memcmp(&a, &b, sizeof a) == 0; }

// The lines an evaluation writes, without their source line numbers.
class Lines {
  public:
    Lines() {
        platform::setLogSink([this](int prio, const char* tag, const std::string& msg) {
            std::string line = std::to_string(prio) + (tag != nullptr ? tag : "") + ":" + msg;
            for (size_t at = line.find("-nan"); at != std::string::npos; at = line.find("-nan", at)) {
                line.erase(at, 1);
            }
            size_t number = line.find("() ");
            if (number != std::string::npos) {
                size_t end = line.find(':', number + 3);
                if (end != std::string::npos) line.erase(number + 3, end - number - 3);
            }
            lines_.push_back(line);
        });
    }
    ~Lines() {
        if (getenv("QUON_FUZZ_LOG") == nullptr) {
            platform::setLogSink([](int, const char*, const std::string&) {});
        } else {
            platform::setLogSink(platform::LogSink());
        }
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }

  private:
    std::vector<std::string> lines_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::environment(3);
    Bytes in(data, size);
    int inputCount = in.byte() % 9;
    std::string xml = buildFormula(in, inputCount);
    std::vector<double> inputs;
    for (int i = 0; i < inputCount; ++i) inputs.push_back(in.real());
    int rounds = 1 + in.byte() % 4;

    tinyxml2::XMLDocument doc;
    if (doc.Parse(xml.c_str()) != tinyxml2::XML_SUCCESS) fuzz::fail("the generated formula is not XML");
    // The owner's declared width may differ from what it passes.
    CalOperators formula(doc.RootElement(), (size & 1) != 0 ? inputCount : -1);
    std::vector<double> first;
    for (int r = 0; r < rounds; ++r) first.push_back(formula.executeCalculations(inputs));
    saturatingToInt(first.back());
    formula.resetAll();
    for (int r = 0; r < rounds; ++r) {
        double again = formula.executeCalculations(inputs);
        if (!same(again, first[static_cast<size_t>(r)])) fuzz::fail("evaluation after resetAll differs");
    }
    // The owner's vector is read only.
    std::vector<double> copy = inputs;
    formula.executeCalculations(inputs);
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!same(copy[i], inputs[i])) fuzz::fail("evaluation changed the owner's inputs");
    }

    CalOperators reference(doc.RootElement(), (size & 1) != 0 ? inputCount : -1);
    formula.resetAll();
    Lines lines;
    for (int r = 0; r < rounds; ++r) {
        double compiled = formula.executeCalculations(inputs);
        std::vector<std::string> compiledLines = lines.take();
        double interpreted = reference.interpretCalculations(inputs);
        if (!same(compiled, interpreted)) fuzz::fail("the compiled formula and its interpretation differ");
        if (compiledLines != lines.take()) fuzz::fail("the compiled formula writes other lines");
    }
    return 0;
}
