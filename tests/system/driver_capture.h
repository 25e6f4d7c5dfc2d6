// The lifespan driver's command and day nodes captured in the order the daemon
// wrote them. Both nodes are FIFOs that never block the daemon; each FIFO keeps
// its own writes in order, and the daemon's log (one line per "tn," command and
// per day sent, all from one thread at a time) says how the two interleave.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fault_support.h"
#include "tools/sim/lifespan_payloads.h"
#include "tools/sim/node_watcher.h"

namespace fault {

// One day as the driver holds it: every payload sent under its midnight, in order.
struct DriverDay {
    int64_t midnightMs = 0;
    std::vector<std::vector<int32_t>> payloads;
};

class DriverCapture {
  public:
    // Makes param and time_spec_info FIFOs; before the daemon starts.
    explicit DriverCapture(const TempTree& tree) : watcher_([] { return int64_t{0}; }) {
        ok_ = watcher_.addFifo(tree.hostPath(kParam), kParam, sim::SplitRule::ParamCommands) &&
              watcher_.addFifo(tree.hostPath(kTimeSpec), kTimeSpec, sim::SplitRule::Whole) && watcher_.start();
    }
    bool ok() const { return ok_; }

    // The days named and sent, in the order each was first named, from what
    // the FIFOs received and the daemon's log.
    std::vector<DriverDay> days(const std::string& log) {
        watcher_.drainNow();
        std::vector<std::string> commands;
        for (const sim::NodeWrite& w : watcher_.writes(kParam)) {
            if (w.text.compare(0, 3, "tn,") == 0) commands.push_back(w.text);
        }
        std::string stream;
        for (const sim::NodeWrite& w : watcher_.writes(kTimeSpec)) stream += w.text;
        std::vector<std::vector<int32_t>> payloads;
        for (size_t at = 0; at + sim::kTimeSpecBytes <= stream.size(); at += sim::kTimeSpecBytes) {
            std::vector<int32_t> blocks;
            sim::decodeTimeSpec(stream.substr(at, sim::kTimeSpecBytes), blocks);
            payloads.push_back(blocks);
        }
        std::vector<DriverDay> out;
        std::map<int64_t, size_t> index;
        size_t nextCommand = 0;
        size_t nextPayload = 0;
        DriverDay* named = nullptr;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);) {
            if (line.find("QuonThermal:Lifespan") == std::string::npos) continue;
            if (line.find(" to param, rc:") != std::string::npos && nextCommand < commands.size()) {
                int64_t ms = strtoll(commands[nextCommand++].c_str() + 3, nullptr, 10);
                auto it = index.find(ms);
                if (it == index.end()) {
                    it = index.emplace(ms, out.size()).first;
                    out.push_back(DriverDay{ms, {}});
                }
                named = &out[it->second];
            } else if (line.find("sync done!") != std::string::npos && nextPayload < payloads.size()) {
                if (named != nullptr) named->payloads.push_back(payloads[nextPayload]);
                ++nextPayload;
            }
        }
        EXPECT_EQ(nextCommand, commands.size()) << "day commands the log does not name";
        EXPECT_EQ(nextPayload, payloads.size()) << "payloads the log does not name";
        return out;
    }

  private:
    sim::NodeWatcher watcher_;
    bool ok_ = false;
};

// Damage units a payload holds.
inline double payloadDamage(const std::vector<int32_t>& blocks) {
    double sum = 0.0;
    for (int32_t b : blocks) {
        if (b > 0) sum += b / 1000.0;
    }
    return sum;
}

// The damage of every day's last payload.
inline double sentDamage(const std::vector<DriverDay>& days) {
    double sum = 0.0;
    for (const DriverDay& day : days) {
        if (!day.payloads.empty()) sum += payloadDamage(day.payloads.back());
    }
    return sum;
}

// No payload of a day holds less in any block than one sent before it under that day.
inline void expectNoBlockLost(const std::vector<DriverDay>& days) {
    for (const DriverDay& day : days) {
        for (size_t p = 1; p < day.payloads.size(); ++p) {
            for (size_t i = 0; i < day.payloads[p].size(); ++i) {
                int32_t before = day.payloads[p - 1][i];
                int32_t after = day.payloads[p][i];
                if (before >= 0) {
                    EXPECT_GE(after, before) << "day " << day.midnightMs << " block " << i << " payload " << p;
                }
            }
        }
    }
}

// Every block that holds damage lies, on the clock of its day's midnight
// (days of 24 hours), between `from` and `to` (wall seconds): blocks of one
// clock, where the damage was counted.
inline void expectBlocksWithin(const std::vector<DriverDay>& days, int64_t from, int64_t to) {
    for (const DriverDay& day : days) {
        if (day.payloads.empty()) continue;
        const std::vector<int32_t>& last = day.payloads.back();
        for (size_t i = 0; i < last.size(); ++i) {
            if (last[i] <= 0) continue;
            int64_t blockStart = day.midnightMs / 1000 + static_cast<int64_t>(i) * 150;
            EXPECT_LE(blockStart, to) << "day " << day.midnightMs << " block " << i;
            EXPECT_GT(blockStart + 150, from) << "day " << day.midnightMs << " block " << i;
        }
    }
}

// The running damage total after the last cycle the log shows.
inline double countedDamage(const std::string& log) {
    double total = 0.0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find("calcu temp:") == std::string::npos) continue;
        size_t at = line.find(" total:");
        if (at != std::string::npos) total = strtod(line.c_str() + at + 7, nullptr);
    }
    return total;
}

inline const DriverDay* findDay(const std::vector<DriverDay>& days, int64_t midnightSeconds) {
    for (const DriverDay& day : days) {
        if (day.midnightMs == midnightSeconds * 1000) return &day;
    }
    return nullptr;
}

}  // namespace fault
