// Boot trip points: targets out of order within a zone (by number, or by the
// types the device gives its trip points) and, with the device's zones, trip
// points the zone does not have.
#include <iterator>
#include <map>

#include <tinyxml2.h>

#include "tools/config/check/check_rules.h"
#include "tools/config/check/number_text.h"

namespace replay {
namespace check {
namespace {

// Compares the boot trip targets of a zone with one another and with the trip points the device
// has. checkTripPoints gathers the model's entries into one map per zone, keyed by trip number,
// then looks up the zone's trip types if a device was given. With types known, missingTrips
// reports numbers the zone lacks; zoneOrder then runs in either case, using the types for the
// order where it can and the numbers elsewhere. Each Trip keeps its source element so that a
// finding can point at the line that set the target.
struct Trip {
    double target;
    const Element* element;
};

// Rank of a trip point type in the order targets rise; -1 for a type of no rank.
int typeRank(const std::string& type) {
    // The index is the rank, so the order of these names is the rule itself. The loop bound must
    // follow the length of the list.
    static const char* const kOrder[] = {"active", "passive", "hot", "critical"};
    for (int i = 0; i < 4; ++i) {
        if (type == kOrder[i]) return i;
    }
    return -1;
}

std::string tripText(long long trip, const std::string& type) {
    return "trip point " + std::to_string(trip) + (type.empty() ? "" : " (" + type + ")");
}

void zoneOrder(CheckContext& c, const std::string& tz, const std::map<long long, Trip>& trips,
               const std::vector<std::string>* types) {
    // Gives an empty text for a number without a known type, which ranks -1 and sends the pair
    // back to number order. The sign is tested before the cast, since a negative number would turn
    // into a huge index.
    auto typeOf = [&](long long trip) {
        return types != nullptr && trip >= 0 && static_cast<size_t>(trip) < types->size()
                   ? (*types)[static_cast<size_t>(trip)]
                   : std::string();
    };
    // Every pair is compared, not just neighbours, because two ranked points may have an unranked
    // one between them. The map is sorted, so `low` has the smaller trip number.
    for (auto low = trips.begin(); low != trips.end(); ++low) {
        for (auto high = std::next(low); high != trips.end(); ++high) {
            const int lowRank = typeRank(typeOf(low->first));
            const int highRank = typeRank(typeOf(high->first));
            const bool byType = lowRank >= 0 && highRank >= 0;
            const Trip* below = &low->second;
            const Trip* above = &high->second;
            long long belowTrip = low->first;
            long long aboveTrip = high->first;
            // By type where the device says, by number otherwise: `below` should not exceed `above`.
            if (byType && lowRank > highRank) {
                // With trip 0 "critical" and trip 1 "passive" the ranks are 3 and 1, so the roles
                // are exchanged and trip 1 is expected to have the lower target.
                std::swap(below, above);
                std::swap(belowTrip, aboveTrip);
            }
            // Two points of the same type have no set order, and equal targets are accepted.
            if ((byType && lowRank == highRank) || below->target <= above->target) continue;
            c.warning(c.line(above->element, "target"),
                      elementLabel(above->element) + " target " + shortNumber(above->target) + " for " +
                          tripText(aboveTrip, typeOf(aboveTrip)) + " of " + quoted(tz) + " is below the " +
                          shortNumber(below->target) + " for " + tripText(belowTrip, typeOf(belowTrip)) +
                          (byType ? ": the zone's trip points rise passive, hot, critical"
                                  : ": trip points rise with their number"));
        }
    }
}

void missingTrips(CheckContext& c, const std::string& tz, const std::map<long long, Trip>& trips,
                  const std::vector<std::string>& types) {
    for (const auto& trip : trips) {
        // With three known types the valid numbers are 0 to 2, so 3 is reported, and so is a
        // negative number.
        if (trip.first >= 0 && static_cast<size_t>(trip.first) < types.size()) continue;
        const std::string has =
            types.empty() ? "has no trip points" : "has trip points 0 to " + std::to_string(types.size() - 1);
        c.error(c.line(trip.second.element, "trip"), elementLabel(trip.second.element) + " trip point " +
                                                         std::to_string(trip.first) + ": zone " + quoted(tz) + " " +
                                                         has + " (no trip_point_" + std::to_string(trip.first) +
                                                         "_temp), so this write fails on every attempt");
    }
}

}  // namespace

void checkTripPoints(CheckContext& c) {
    std::map<std::string, std::map<long long, Trip>> zones;
    for (const TripEntry& t : c.model.tripEntries) {
        // Targets belong to trips by position, so an entry whose lists differ in length cannot be
        // paired and is left out.
        if (t.trips.empty() || t.trips.size() != t.targets.size()) continue;
        for (size_t i = 0; i < t.trips.size(); ++i) {
            // A later entry for the same zone and trip number replaces the earlier one, and the
            // comparison sees the last target.
            zones[t.tz][static_cast<long long>(t.trips[i])] = Trip{t.targets[i], t.element};
        }
    }
    for (const auto& zone : zones) {
        // Stays null without a device or when the zone is not among its trip types; then no trip
        // is called missing. An empty list is different: the zone is known to have no trip points,
        // so every trip written for it is reported.
        const std::vector<std::string>* types = nullptr;
        if (c.device != nullptr) {
            auto it = c.device->tripTypes.find(zone.first);
            if (it != c.device->tripTypes.end()) types = &it->second;
        }
        if (types != nullptr) missingTrips(c, zone.first, zone.second, *types);
        zoneOrder(c, zone.first, zone.second, types);
    }
}

}  // namespace check
}  // namespace replay
