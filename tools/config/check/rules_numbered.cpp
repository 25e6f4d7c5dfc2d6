// Numbered lists: the daemon looks up prefix + number from the first number
// on and stops at the first number it does not find, so a gap, a misspelt
// number or a number past the limit silently drops entries.
#include <cstring>
#include <map>

#include <tinyxml2.h>

#include "tools/config/check/check_rules.h"
#include "tools/config/check/number_text.h"

namespace replay {
namespace check {
namespace {

// Finds the entries of numbered lists that are written but never read. checkNumberedLists() goes
// through each recognised parent and each numbered kind it may hold, and checkFamily() collects
// the matching children as Entry records in document order. Entries with an unusable number are
// reported one by one; the rest go into a map by number, which shows the first gap and what lies
// behind it.
struct Entry {
    const Element* element;
    long long number;
};

// For a list that starts at 100 and holds 100 entries the last number is 100 + 100 - 1 = 199.
std::string range(const ElementKind& kind, long long count) {
    return "<" + numberedName(kind.name, kind.first) + "> to <" + numberedName(kind.name, kind.first + count - 1) + ">";
}

// kind must be the table entry itself, not a copy, because children are matched by its address.
void checkFamily(CheckContext& c, const Element* parent, const ElementKind& kind, long long count) {
    std::vector<Entry> entries;
    for (const Element* child = parent->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
        // Stays -1 unless matchChild() finds a plain number, which is how a misspelt number is
        // told apart below.
        long long number = -1;
        if (c.doc.kindOf(child) == &kind) {
            matchChild(*c.doc.kindOf(parent), child->Name(), number);
            entries.push_back(Entry{child, number});
        }
    }
    // Holds only numbers from kind.first to last, because the branches below sort out all others
    // first. The gap search relies on that.
    std::map<long long, const Element*> firstOf;
    const long long last = kind.first + count - 1;
    const bool bootOutputs = strcmp(kind.key, "boot_output_formula") == 0;
    for (const Entry& entry : entries) {
        const Element* e = entry.element;
        if (entry.number < 0) {
            // strtoll reads the digits after the prefix and drops leading zeros, so sensor01 leads
            // to the suggestion <sensor1>.
            c.error(c.line(e), elementLabel(e) + " is never read: the daemon looks for plain decimal numbers (<" +
                                   numberedName(kind.name, strtoll(e->Name() + strlen(kind.name), nullptr, 10)) + ">)");
        } else if (entry.number < kind.first) {
            c.error(c.line(e), elementLabel(e) + " is never read: this list starts at <" +
                                   numberedName(kind.name, kind.first) + ">");
        } else if (entry.number > last && bootOutputs) {
            // Here the limit is the number of output names, not a fixed size of the daemon, so an
            // extra formula is only a warning.
            c.warning(c.line(e), elementLabel(e) + " is never read: <output_sensors> names " + std::to_string(count) +
                                     " output(s), so only " + range(kind, count) + " are used");
        } else if (entry.number > last) {
            c.error(c.line(e), elementLabel(e) + " is past the limit: the daemon reads at most " +
                                   std::to_string(count) + " of these, " + range(kind, count));
        } else if (firstOf.count(entry.number) != 0) {
            c.error(c.line(e), "a second " + elementLabel(e) + ": the daemon reads only the first, on line " +
                                   std::to_string(c.line(firstOf[entry.number])));
        } else {
            firstOf[entry.number] = e;
        }
    }
    // With entries 0, 1 and 3 in a list from 0, the search stops at 2, and entry 3 is reported as
    // never read.
    long long missing = kind.first;
    while (missing <= last && firstOf.count(missing) != 0) ++missing;
    if (missing > last) return;
    // Each named output needs its formula, so the gap itself is the finding and is reported on the
    // parent, even if nothing follows it.
    if (bootOutputs) {
        c.error(c.line(parent), elementLabel(parent) + " has no <" + numberedName(kind.name, missing) +
                                    "> for output " + std::to_string(missing) + ": " + kind.effect);
        return;
    }
    const std::string reason =
        missing == kind.first
            ? "<" + numberedName(kind.name, missing) + "> is missing, so the daemon reads none of this list"
            : "<" + numberedName(kind.name, missing) + "> is missing, so the daemon stops after <" +
                  numberedName(kind.name, missing - 1) + ">";
    // A list that merely ends early, or is empty, has no number above the gap and gives no
    // finding.
    for (const auto& numbered : firstOf) {
        if (numbered.first > missing) {
            c.error(c.line(numbered.second), elementLabel(numbered.second) + " is never read: " + reason);
        }
    }
}

}  // namespace

void checkNumberedLists(CheckContext& c) {
    for (const Element* parent : c.doc.recognised()) {
        for (const ElementKind* kind : childKinds(*c.doc.kindOf(parent))) {
            if (!kind->numbered()) continue;
            // The table's limit applies to every list but the boot outputs, whose limit is set
            // below.
            long long count = kind->count;
            if (strcmp(kind->key, "boot_output_formula") == 0) {
                // One formula per output name; without names the replay is off anyway.
                if (parent != c.model.bootReplay || c.model.bootOutputs.empty()) continue;
                count = static_cast<long long>(c.model.bootOutputs.size());
            }
            checkFamily(c, parent, *kind, count);
        }
    }
}

}  // namespace check
}  // namespace replay
