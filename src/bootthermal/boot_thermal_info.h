// One configured thermal zone whose trip points receive their release values.
#pragma once

#include <string>
#include <vector>

struct BootThermalInfo {
    std::string mTz;            // thermal-zone type name
    std::string mPath;          // the zone's directory; empty until Init found the zone
    std::vector<int> mTrips;    // trip point numbers
    std::vector<int> mTargets;  // mTargets[i] goes to trip point mTrips[i]; kernel units (millidegrees C)
    bool mFound = false;        // set by Init; entries without a zone are never written
    bool mDone = false;         // every write of this entry succeeded in one pass
};
