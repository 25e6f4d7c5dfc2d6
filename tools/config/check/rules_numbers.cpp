// Numbers: texts the daemon's readers take differently than they read
// (characters after a number, hexadecimal, a wrong separator), values in the
// wrong unit or out of a plausible range, and values that switch a part off.
#include <algorithm>
#include <climits>
#include <cstring>

#include <tinyxml2.h>

#include "config/config_readers.h"
#include "junction/junction_temp_manager.h"
#include "tools/config/check/check_rules.h"
#include "tools/config/check/number_text.h"

namespace replay {
namespace check {
namespace {

// Judges the numbers written in a configuration and files an error or warning in the shared
// CheckContext for those that read badly or make no sense. checkNumbers first walks the recognised
// elements, where formats looks at the text of attributes while interval and modelParameters weigh
// the values of single elements. It then walks the real inputs and trip entries already gathered
// in c.model. The range checks keep silent about text that gave no number, because formats reports
// it for attributes that the element kind lists as numeric. Findings are the sole result: neither
// the document nor the model is altered here.
constexpr int kMaxHistory = JunctionTempManager::kMaxHisLength;
// Both bounds are millidegrees and both are accepted: 1000 is 1 °C and 200000 is 200 °C.
constexpr double kLowestTripTarget = 1000;
constexpr double kHighestTripTarget = 200000;

// The attribute's own effect text wins, and an empty one falls back to the text of its element
// kind. The first character is read at once, so a.effect must not be null.
const char* effectOf(const ElementKind& kind, const AttributeKind& a) {
    return a.effect[0] != '\0' ? a.effect : kind.effect;
}

// Checks how the text reads, not whether the value is sensible; the range rules do that. An
// attribute that is absent is passed over without a finding.
void formats(CheckContext& c, const ElementKind& kind, const Element* e) {
    for (const AttributeKind& a : kind.attributes) {
        const char* text = e->Attribute(a.name);
        if (text == nullptr) continue;
        const std::string what = elementLabel(e) + " " + a.name + " ";
        const int line = c.line(e, a.name);
        if (a.kind == ValueKind::Int) {
            NumberReading n = readWhole(text);
            // A text that gives no number is reported with its consequence. One that gives a
            // number but has something wrong with it is reported with the problem alone, since the
            // daemon still gets a value.
            if (!n.read) {
                c.error(line, what + n.problem + ": " + effectOf(kind, a));
            } else if (!n.problem.empty()) {
                c.error(line, what + n.problem);
            }
            continue;
        }
        if (a.kind != ValueKind::IntList && a.kind != ValueKind::RealList) continue;
        ListReading list = a.kind == ValueKind::IntList ? readIntList(text) : readRealList(text);
        // An empty list is settled here, so that one finding is filed instead of whatever problems
        // the list reader noted for it.
        if (text[0] == '\0') {
            c.error(line, what + "is empty: " + effectOf(kind, a));
            continue;
        }
        for (const std::string& problem : list.problems) {
            // The effect is added only when the whole list is lost; a problem in a list that was
            // still read stands by itself.
            c.error(line,
                    what + problem + (list.read ? "" : std::string(": the list cannot be read, ") + effectOf(kind, a)));
        }
        if (list.trailingComma) c.warning(line, what + quoted(text) + " ends with a comma: no entry follows it");
        // list.ignored counts the entries past kMaxConfigArray, so the number written is the sum
        // of the two.
        if (list.ignored > 0) {
            c.error(line, what + "has " + std::to_string(static_cast<size_t>(kMaxConfigArray) + list.ignored) +
                              " entries: the daemon takes the first " + std::to_string(kMaxConfigArray));
        }
    }
}

// The period is element text, not an attribute, so formats does not see it. The tests run from
// unreadable to too small to too large, and at most one finding is filed.
void interval(CheckContext& c, const Element* e) {
    const char* text = e->GetText();
    if (text == nullptr) {
        c.error(c.line(e), "<interval> is empty: the daemon polls every 5 s");
        return;
    }
    NumberReading n = readWhole(text);
    if (!n.read || text[0] == '\0') {
        c.error(c.line(e),
                "<interval> " + n.problem + ": the period is a whole number of seconds; the daemon polls every 5 s");
    } else if (n.value < 1) {
        c.error(c.line(e), "<interval> " + shortNumber(n.value) + " is below 1 s: the daemon runs no junction passes");
    } else if (n.value > INT_MAX / 1000) {
        // The limit keeps the period in milliseconds within an int: 2147483 s gives 2147483000 and
        // passes, while 2147484 s gives 2147484000, above INT_MAX.
        c.error(c.line(e), "<interval> " + shortNumber(n.value) + " s is too long: the daemon requests no polling");
    }
}

// True when the attribute is present, not empty and read as a number. On an absent or empty
// attribute `value` keeps what the caller put there, but on unreadable text it is overwritten, so
// callers must test the result before using it.
bool whole(const Element* e, const char* name, double& value) {
    const char* text = e->Attribute(name);
    if (text == nullptr || text[0] == '\0') return false;
    NumberReading n = readWhole(text);
    value = n.value;
    return n.read;
}

std::string celsius(double value) { return shortNumber(value) + " °C"; }

// A scaled input: its ranges are in the unit the scaling makes of millidegrees.
void realInput(CheckContext& c, const RealInput& input) {
    const Element* e = input.element;
    const std::string label = elementLabel(e);
    const char* func = e->Attribute("prop_func");
    double factor = 0;
    double low = 0;
    double high = 0;
    double tolerance = 0;
    const bool haveFactor = whole(e, "prop_value", factor);
    // Only "/" and "*" are scalings these rules understand. With another prop_func, or none, the
    // zero test below and the plausibility tests at the end are skipped.
    const bool divide = func != nullptr && strcmp(func, "/") == 0;
    const bool multiply = func != nullptr && strcmp(func, "*") == 0;
    if (haveFactor && factor == 0 && (divide || multiply)) {
        c.error(c.line(e, "prop_value"), label + (divide ? " divides by prop_value 0: the input keeps 0 for ever"
                                                         : " multiplies by prop_value 0: the input is always 0"));
    } else if (haveFactor && factor < 0) {
        c.warning(c.line(e, "prop_value"),
                  label + " prop_value " + shortNumber(factor) + " turns temperatures negative");
    }
    const bool haveLow = whole(e, "range_low", low);
    const bool haveHigh = whole(e, "range_high", high);
    // Equal bounds count as wrong too, so a range needs at least two different values.
    if (haveLow && haveHigh && low >= high) {
        c.error(c.line(e, "range_high"), label + " range_low " + shortNumber(low) + " is not below range_high " +
                                             shortNumber(high) + ": every reading is replaced by the mean");
    }
    // A zone that cannot be read gives 0: only a range that excludes it replaces the reading.
    if (haveLow && haveHigh && low <= 0 && high >= 0) {
        c.warning(c.line(e, "range_low"), label + " range_low " + shortNumber(low) +
                                              " admits 0, the value of a failed read: a zone that cannot be read is "
                                              "taken as 0 instead of being replaced by the mean");
    }
    if (whole(e, "tolerance", tolerance)) {
        if (tolerance < 0) {
            c.error(c.line(e, "tolerance"), label + " tolerance " + shortNumber(tolerance) +
                                                " is negative: the daemon never reads the zone again after the first "
                                                "reading");
        } else if (c.model.intervalS >= 1 && tolerance > c.model.intervalS * 1000.0) {
            c.warning(c.line(e, "tolerance"), label + " tolerance " + shortNumber(tolerance) +
                                                  " ms is longer than the pass period of " +
                                                  std::to_string(static_cast<long long>(c.model.intervalS) * 1000) +
                                                  " ms: passes within it reuse the last reading");
        }
    }
    // Past this point the factor is a positive number and the operation is known, so the division
    // below cannot be by zero and perDegree cannot be negative.
    if (!haveFactor || factor <= 0 || !(divide || multiply)) return;
    // Units per degree Celsius after scaling the zone's millidegrees.
    const double perDegree = multiply ? 1000.0 * factor : 1000.0 / factor;
    const std::string unit = multiply && factor == 1 ? "m°C" : "the input's scaled unit";
    // The plausible band for the upper bound is 10 to 400 °C, and for the lower bound below it is
    // -100 to 200 °C, ends included. The bands are wide because they are meant to catch a wrong
    // unit, not a doubtful limit.
    if (haveHigh && (high / perDegree < 10 || high / perDegree > 400)) {
        c.error(c.line(e, "range_high"), label + " range_high " + shortNumber(high) + " is " +
                                             celsius(high / perDegree) + " in " + unit +
                                             ": check its unit against prop_func/prop_value");
    }
    if (haveLow && (low / perDegree < -100 || low / perDegree > 200)) {
        c.error(c.line(e, "range_low"), label + " range_low " + shortNumber(low) + " is " + celsius(low / perDegree) +
                                            " in " + unit + ": check its unit against prop_func/prop_value");
    }
}

void modelParameters(CheckContext& c, const Element* para) {
    double length = 0;
    if (whole(para, "his_length", length) && (length < 1 || length > kMaxHistory)) {
        c.error(c.line(para, "his_length"), "<para> his_length " + shortNumber(length) + " is outside 1 to " +
                                                std::to_string(kMaxHistory) + ": the daemon builds no junction model");
    }
    const char* text = para->Attribute("standard_deviation_threshold");
    ListReading thresholds = readIntList(text != nullptr ? text : "");
    // Model i - 1 owns the bin from threshold i - 1 up to, but not including, threshold i. With
    // "10,10" the bin [10, 10) is empty and model 0 is named. The search stops at the first such
    // pair, so one list gives one finding.
    for (size_t i = 1; i < thresholds.values.size(); ++i) {
        if (thresholds.values[i] <= thresholds.values[i - 1]) {
            c.error(c.line(para, "standard_deviation_threshold"),
                    "<para> standard_deviation_threshold is not strictly rising (" +
                        shortNumber(thresholds.values[i - 1]) + " then " + shortNumber(thresholds.values[i]) +
                        "): no spread falls in [" + shortNumber(thresholds.values[i - 1]) + ", " +
                        shortNumber(thresholds.values[i]) + "), so the vote never gives model " +
                        std::to_string(i - 1));
            break;
        }
    }
    bool vote = false;
    for (const ModelObject& s : c.model.selectors) vote = vote || s.vote;
    // A bin needs two thresholds, so the warning matters only where a selector runs the vote.
    if (vote && thresholds.read && thresholds.values.size() < 2) {
        c.warning(c.line(para, "standard_deviation_threshold"),
                  "<para> standard_deviation_threshold has one threshold: the " + std::string(kVoteFunction) +
                      " vote always gives model 0");
    }
    double init = 0;
    if (!whole(para, "init_value", init) || c.model.realInputs.empty()) return;
    double lowest = 0;
    double highest = 0;
    bool any = false;
    for (const RealInput& r : c.model.realInputs) {
        double low = 0;
        double high = 0;
        // An input lacking a readable bound is left out, as half a range would distort the span.
        // `any` marks the first usable range, which sets both limits instead of being compared
        // with the zeros.
        if (!whole(r.element, "range_low", low) || !whole(r.element, "range_high", high)) continue;
        lowest = any ? std::min(lowest, low) : low;
        highest = any ? std::max(highest, high) : high;
        any = true;
    }
    // The test is against the span from the lowest bound to the highest: ranges 0 to 50 and 100 to
    // 150 give 0 to 150, so an init_value of 70 draws no warning and 200 does.
    if (any && (init < lowest || init > highest)) {
        c.warning(c.line(para, "init_value"),
                  "<para> init_value " + shortNumber(init) + " lies outside the range of every real input (" +
                      shortNumber(lowest) + " to " + shortNumber(highest) + "): check its unit");
    }
}

// Trips and targets are walked separately, so lists of unequal length are still checked in full. A
// target of 95 is reported as 0.095 °C, which shows that degrees were written for millidegrees.
void tripEntry(CheckContext& c, const TripEntry& t) {
    for (double trip : t.trips) {
        if (trip < 0) {
            c.error(c.line(t.element, "trip"), elementLabel(t.element) + " trip " + shortNumber(trip) +
                                                   " is negative: there is no such trip point");
        }
    }
    for (double target : t.targets) {
        if (target < kLowestTripTarget || target > kHighestTripTarget) {
            c.error(c.line(t.element, "target"), elementLabel(t.element) + " target " + shortNumber(target) + " is " +
                                                     shortNumber(target / 1000) +
                                                     " °C: trip points are written in millidegrees (1000 to 200000)");
        }
    }
}

}  // namespace

void checkNumbers(CheckContext& c) {
    for (const Element* e : c.doc.recognised()) {
        const ElementKind& kind = *c.doc.kindOf(e);
        formats(c, kind, e);
        if (kind.intText) interval(c, e);
        // Only the first <para> under the junctions element is judged as model parameters; further
        // ones get the format checks alone.
        if (strcmp(kind.key, "junction_para") == 0 && e == c.model.junctions->FirstChildElement("para")) {
            modelParameters(c, e);
        }
    }
    for (const RealInput& r : c.model.realInputs) realInput(c, r);
    for (const TripEntry& t : c.model.tripEntries) tripEntry(c, t);
}

}  // namespace check
}  // namespace replay
