// Formulas: the numbered steps of every formula element, against the input
// vector its owner passes. A formula without an output step, a step reading
// a later step, a result nobody uses or a function short of inputs all give
// values other than the author meant, without a word from the daemon.
#include <cstring>

#include <tinyxml2.h>

#include "platform/log.h"
#include "sensor/cal_operators.h"
#include "tools/config/check/check_rules.h"
#include "tools/config/check/number_text.h"
#include "tools/config/constant_steps.h"
#include "tools/config/formula_words.h"

namespace replay {
namespace check {
namespace {

// Tests the step graph of each formula and reports steps that would read 0, an outdated result or
// a fixed value. formula() turns the numbered elements into Step records once, and the helpers
// work on that vector, where position p stands for node number 100 + p. Each step is first tested
// alone, for its nodes, its input count and its constants. constancy() then judges the formula as
// a whole; it relies on an output step being there, so it runs only after formula() has found one.
constexpr long long kFirstStep = 100;
// Input node numbers share one scale: a negative one takes a constant, 0 to 99 read an input, 100
// to 199 read a step. Node 103 is therefore the step at position 3.
constexpr long long kStepLimit = 200;

// The element is borrowed from the XML document, so a Step must not outlive it.
struct Step {
    const Element* element;
    std::string cal;
    std::vector<long long> nodes;
    bool output = false;
};

// Missing attributes fall back to an empty list and to "0", so such a step has no nodes and is no
// output. An output flag that cannot be read counts as not set; any whole number but 0 sets it.
Step readStep(const Element* e) {
    Step s;
    s.element = e;
    s.cal = attributeOr(e, "cal", "");
    ListReading nodes = readIntList(attributeOr(e, "input_nodes", ""));
    for (double n : nodes.values) s.nodes.push_back(static_cast<long long>(n));
    NumberReading output = readWhole(attributeOr(e, "output", "0"));
    s.output = output.read && output.value != 0;
    return s;
}

// Goes from position back to element name: position 3 gives <operator103>.
std::string stepName(long long position) { return "<" + numberedName("operator", kFirstStep + position) + ">"; }

// The branches exclude each other, so a step gets at most one finding, and the later ones see only
// steps that already have their minimum of inputs. A negative minimum means there is none to
// compare with.
void inputCounts(CheckContext& c, const Step& s) {
    const int least = leastInputs(s.cal);
    const long long n = static_cast<long long>(s.nodes.size());
    const std::string label = elementLabel(s.element) + " " + quoted(s.cal);
    const int line = c.line(s.element, "input_nodes");
    // A step without input_nodes is reported as such.
    if (least < 0 || s.element->Attribute("input_nodes") == nullptr) return;
    if (n < least) {
        c.error(line, label + " reads " + std::to_string(least) + " input(s) but is given " + std::to_string(n) +
                          ": it yields 0");
    } else if (s.cal == "dot_product" && n % 2 != 0) {
        c.error(line,
                label + " needs an even number of inputs (two halves), given " + std::to_string(n) + ": it yields 0");
    } else if ((s.cal == "switch" || s.cal == "range_switch") && n < 4) {
        c.warning(line, label + " with fewer than 4 inputs always gives its default");
    } else if (s.cal == "input_filter_replace") {
        c.warning(line, label + " always yields 0 and changes no other value");
    }
}

// Compares how many constants the negative nodes take with how many input_values supplies. Too few
// is an error because the step computes with zeros; too many is only a warning.
void constants(CheckContext& c, const Step& s) {
    long long taken = 0;
    // Counts occurrences, not distinct numbers: nodes 0,-1,-1 take two constants.
    for (long long node : s.nodes) taken += node < 0 ? 1 : 0;
    const char* text = s.element->Attribute("input_values");
    ListReading values = readRealList(text != nullptr ? text : "");
    const long long given = text != nullptr && values.read ? static_cast<long long>(values.values.size()) : 0;
    const std::string label = elementLabel(s.element);
    // An unreadable list is reported with its reason; its constants are all 0.
    if (taken > given && (text == nullptr || values.read)) {
        // Points at input_values if it is written, otherwise at the nodes that ask for the
        // constants.
        c.error(c.line(s.element, text != nullptr ? "input_values" : "input_nodes"),
                label + " " + std::to_string(taken) + " constant(s) taken, " + std::to_string(given) +
                    " given in input_values: the rest are 0");
    } else if (given > taken && text != nullptr && values.read) {
        // A value such as 1,5 meant as one number reads as two constants; with one negative node
        // that is 2 given and 1 taken.
        c.warning(c.line(s.element, "input_values"),
                  label + " input_values gives " + std::to_string(given) + " constant(s), the step takes " +
                      std::to_string(taken) +
                      " (one per negative input node): the rest are ignored (a decimal comma?)");
    }
}

std::string calText(const Step& s) { return elementLabel(s.element) + " " + quoted(s.cal); }

// Steps that give one value whatever the inputs, judged on the formula the
// daemon builds from the element and with its values.
void constancy(CheckContext& c, const FormulaUse& f, const std::vector<Step>& steps) {
    // The daemon's lines while it builds and drops the formula are not findings.
    struct Muted {
        // Keeps the earlier setting so that the destructor puts it back on every way out, the
        // early return included.
        bool was = platform::logDiscarding();
        Muted() { platform::setLogDiscard(true); }
        ~Muted() { platform::setLogDiscard(was); }
    } muted;
    // Declared after the mute, so it is destroyed before it: the lines it logs while being dropped
    // are still discarded.
    CalOperators built(const_cast<Element*>(f.element));
    // The verdicts are matched to the steps by position, so with differing sizes a finding would
    // land on the wrong element.
    if (built.size() != steps.size()) return;
    // A negative count means the number of inputs is unknown; 100 then covers every node number
    // that can stand for an input.
    const size_t inputs = f.inputs >= 0 ? static_cast<size_t>(f.inputs) : kFirstStep;
    const std::vector<StepConstancy> verdicts = constantSteps(built, inputs);
    size_t output = 0;
    // The last output step wins, as in formula().
    for (size_t p = 0; p < steps.size(); ++p) output = built.steps()[p]->isOutput() ? p : output;
    const std::vector<bool> feeding = stepsFeeding(built, output);
    // The size of the list serves as "no cause found", since no position can equal it.
    size_t cause = steps.size();
    const bool constantOutput = verdicts[output].constant && !verdicts[output].faulty;
    if (constantOutput) {
        // Takes the first decisive step that feeds the output; steps beside that path cannot
        // explain the output's value.
        for (size_t p = 0; p < steps.size() && cause == steps.size(); ++p)
            cause = feeding[p] && verdicts[p].decisive ? p : cause;
        const std::string always =
            f.owner + " is always " + constantText(verdicts[output].value) + " whatever its inputs";
        if (cause == steps.size()) {
            c.error(c.line(steps[output].element), elementLabel(steps[output].element) + " gives the value of " +
                                                       f.owner + " from constants only: " + always);
        } else {
            c.error(c.line(steps[cause].element), calText(steps[cause]) + " always gives " +
                                                      constantText(verdicts[cause].value) + ": " +
                                                      verdicts[cause].reason + "; so " + always);
        }
    }
    for (size_t p = 0; p < steps.size(); ++p) {
        const StepConstancy& s = verdicts[p];
        // The cause is left out because the error above already names it. If the output is not
        // constant, cause is still the list size and no step is skipped.
        if (s.decisive && !s.faulty && p != cause) {
            c.warning(c.line(steps[p].element), calText(steps[p]) + " always gives " + constantText(s.value) +
                                                    " whatever its inputs: " + s.reason);
        } else if (s.sameBranches) {
            c.warning(c.line(steps[p].element),
                      calText(steps[p]) + " gives the same whichever branch it takes: " + s.reason);
        }
    }
}

// Reports on one formula, returning early if it has no steps or no output, since the later tests
// would then have nothing to judge.
void formula(CheckContext& c, const FormulaUse& f) {
    std::vector<Step> steps;
    for (const Element* e : readNumbered(f.element, kindNamed("step"), 100)) steps.push_back(readStep(e));
    const std::string owner = elementLabel(f.element) + " (" + f.owner + ")";
    if (steps.empty()) {
        c.error(c.line(f.element), owner + " has no steps from <operator100> on: it always gives 0");
        return;
    }
    const long long count = static_cast<long long>(steps.size());
    std::vector<bool> used(steps.size(), false);
    const Step* lastOutput = nullptr;
    for (long long p = 0; p < count; ++p) {
        const Step& s = steps[static_cast<size_t>(p)];
        const int line = c.line(s.element, "input_nodes");
        const std::string label = elementLabel(s.element);
        for (long long node : s.nodes) {
            // Negative nodes are counted in constants().
            if (node < 0) continue;
            if (node < kFirstStep) {
                // With 3 inputs, nodes 0 to 2 are valid and node 3 is reported. A negative
                // f.inputs means the count is unknown, so nothing is compared.
                if (f.inputs >= 0 && node >= f.inputs) {
                    c.error(line, label + " input node " + std::to_string(node) + " is beyond the " +
                                      std::to_string(f.inputs) + " input(s) of " + f.owner + " (0 to " +
                                      std::to_string(f.inputs - 1) + "): it reads 0");
                }
                continue;
            }
            const long long target = node - kFirstStep;
            // This test must come before used[target] is set below, because it keeps the index
            // within the vector. With 5 steps, node 104 is the last valid one.
            if (node >= kStepLimit || target >= count) {
                c.error(line, label + " input node " + std::to_string(node) +
                                  " names a step this formula does not have " + "(its steps are <operator100> to " +
                                  stepName(count - 1) + "): it reads 0");
                continue;
            }
            // Steps run in order of position, so <operator101> reading node 103 has p = 1 and
            // target = 3 and gets a value from the evaluation before.
            if (target > p) {
                c.warning(line, label + " reads " + stepName(target) +
                                    ", which comes later: it gets that step's result of the previous evaluation (0 the "
                                    "first time)");
            } else if (target == p) {
                c.warning(line, label + " reads its own result of the previous evaluation (0 the first time)");
            }
            // Reading itself does not make a step useful, so a step that feeds only itself is
            // still reported below.
            if (target != p) used[static_cast<size_t>(target)] = true;
        }
        inputCounts(c, s);
        constants(c, s);
        if (s.output) {
            if (lastOutput != nullptr) {
                c.warning(c.line(s.element, "output"), label + " is a second output step (after " +
                                                           elementLabel(lastOutput->element) +
                                                           "): only the last one counts");
            }
            // Points into steps, which must not grow from here on.
            lastOutput = &s;
        }
    }
    if (lastOutput == nullptr) {
        c.error(c.line(f.element), owner + " has no step with output=\"1\": it always gives 0");
        return;
    }
    constancy(c, f, steps);
    for (size_t p = 0; p < steps.size(); ++p) {
        // Only direct readers count: if 102 reads 101 and nothing reads 102, only 102 is reported.
        if (used[p] || steps[p].output) continue;
        c.warning(
            c.line(steps[p].element),
            elementLabel(steps[p].element) + "'s result is used by no other step and is not the output of " + f.owner);
    }
}

}  // namespace

void checkFormulas(CheckContext& c) {
    for (const FormulaUse& f : c.model.formulas) {
        // A vote selector's steps are never run; the selector rule says so.
        if (!f.evaluated && attributeOr(f.element, "update_func", "")[0] != '\0') continue;
        formula(c, f);
    }
}

}  // namespace check
}  // namespace replay
