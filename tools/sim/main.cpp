// quon-thermal-sim: keeps a simulated handset alive for the daemon to run on.
// Builds the device tree, then advances the thermal model in real time, one
// tick at a time, until the run length is over or SIGINT/SIGTERM arrives.
//
// Next to the handset's paths it keeps, under <dir>/sim/:
//   properties  the file for QUON_THERMAL_PROPERTIES
//   status      a snapshot rewritten every tick (key=value lines)
//   nodes.log   every write seen on param and the configured nodes:
//               "<time_ms>\t<device path>\t<text>"
//   ready       appears once the tree is complete
#include <signal.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/paths.h"
#include "tools/sim/sim_device.h"
#include "tools/sim/tree_files.h"

namespace {

volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

struct Options {
    std::string scenario = "demo";
    uint64_t seed = 1;
    std::string dir;
    bool keep = false;
    double durationS = 0;
    int tickMs = 250;
    sim::SimSettings settings;
    std::string tracePath;
    long long reservedTotal = -1;
    long long reservedToday = 0;
    bool quiet = false;
    // No pacing: the model runs as fast as it can (a recording, no daemon).
    bool fast = false;
};

void usage(FILE* out) {
    fprintf(out,
            "usage: quon-thermal-sim [options]\n"
            "  --scenario NAME     load pattern: demo, idle, burst, steady (default demo)\n"
            "  --seed N            random seed; the same seed repeats the run (default 1)\n"
            "  --dir DIR           build the tree here (default: a temporary directory)\n"
            "  --keep              keep a temporary tree at exit\n"
            "  --config FILE       daemon configuration to install (default %s)\n"
            "  --no-config         install no configuration\n"
            "  --duration S        run length in seconds, 0 = until SIGINT/SIGTERM (default 0)\n"
            "  --tick MS           model step and zone update period (default 250)\n"
            "  --boot-delay MS     sys.boot_completed turns 1 after this (default 2000)\n"
            "  --boot-rows N       rows of the boot temperature record (default 30)\n"
            "  --debug-level N     sys.quon_thermal.debug.level (default 0)\n"
            "  --reserved T,D      start from a reserved record with lifetime damage T and\n"
            "                      today's damage D, last written an hour ago\n"
            "  --record-trace FILE CSV: time_ms,<zone type>,... one row per tick (millidegrees),\n"
            "                      then the model's die hot spots die-cpu-little, die-cpu-mid,\n"
            "                      die-cpu-big, die-gpu and die-cpu (the hottest cluster): the\n"
            "                      truth the zones lag behind, for quon-thermal-replay --reference\n"
            "  --fast              run the model as fast as it goes instead of in real time (to\n"
            "                      record a trace; too fast for a daemon to follow; needs\n"
            "                      --duration)\n"
            "  --quiet             no progress lines\n",
            QUON_SIM_DEFAULT_CONFIG);
}

// A whole decimal number in [minimum, maximum], nothing before or after it.
bool wholeNumber(const char* text, long long minimum, long long maximum, long long& out) {
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < minimum || v > maximum || text[0] == ' ') return false;
    out = v;
    return true;
}

// A decimal number of seconds, 0 or more (no nan, inf or hexadecimal).
bool seconds(const char* text, double& out) {
    if (strpbrk(text, "xXnNiI") != nullptr) return false;
    char* end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v < 0 || text[0] == ' ') return false;
    out = v;
    return true;
}

bool badValue(const std::string& option, const char* value, const char* wanted) {
    fprintf(stderr, "quon-thermal-sim: %s %s: %s; try --help\n", option.c_str(), value, wanted);
    return false;
}

bool parseArgs(int argc, char** argv, Options& o) {
    o.settings.configPath = QUON_SIM_DEFAULT_CONFIG;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char*& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        long long n = 0;
        if (a == "--help" || a == "-h") {
            usage(stdout);
            exit(0);
        } else if (a == "--keep") {
            o.keep = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--fast") {
            o.fast = true;
        } else if (a == "--no-config") {
            o.settings.configPath.clear();
        } else if (!value(v)) {
            fprintf(stderr, "quon-thermal-sim: %s: unknown option or missing value; try --help\n", a.c_str());
            return false;
        } else if (a == "--scenario") {
            o.scenario = v;
        } else if (a == "--seed") {
            if (!wholeNumber(v, 0, LLONG_MAX, n)) return badValue(a, v, "wants a whole number, 0 or more");
            o.seed = static_cast<uint64_t>(n);
        } else if (a == "--dir") {
            o.dir = v;
        } else if (a == "--config") {
            o.settings.configPath = v;
        } else if (a == "--duration") {
            if (!seconds(v, o.durationS)) return badValue(a, v, "wants seconds, 0 or more");
        } else if (a == "--tick") {
            if (!wholeNumber(v, sim::SimDevice::kSubstepMs, 3600000, n)) {
                return badValue(a, v, ("wants milliseconds from " + std::to_string(sim::SimDevice::kSubstepMs) +
                                       " to 3600000").c_str());
            }
            o.tickMs = static_cast<int>(n);
        } else if (a == "--boot-delay") {
            if (!wholeNumber(v, 0, 86400000, n)) return badValue(a, v, "wants milliseconds from 0 to 86400000");
            o.settings.bootCompleteMs = n;
        } else if (a == "--boot-rows") {
            if (!wholeNumber(v, 0, 10000000, n)) return badValue(a, v, "wants a number of rows from 0 to 10000000");
            o.settings.bootRecordRows = static_cast<int>(n);
        } else if (a == "--debug-level") {
            if (!wholeNumber(v, 0, 3, n)) return badValue(a, v, "wants 0 to 3");
            o.settings.debugLevel = static_cast<int>(n);
        } else if (a == "--reserved") {
            const char* comma = strchr(v, ',');
            const std::string total = comma != nullptr ? std::string(v, comma) : std::string(v);
            if (comma == nullptr || !wholeNumber(total.c_str(), 0, LLONG_MAX, o.reservedTotal) ||
                !wholeNumber(comma + 1, 0, LLONG_MAX, o.reservedToday)) {
                return badValue(a, v, "wants TOTAL,TODAY, two whole numbers, 0 or more");
            }
        } else if (a == "--record-trace") {
            o.tracePath = v;
        } else {
            fprintf(stderr, "quon-thermal-sim: %s: unknown option; try --help\n", a.c_str());
            return false;
        }
    }
    if (o.fast && o.durationS <= 0) {
        fprintf(stderr, "quon-thermal-sim: --fast needs --duration; try --help\n");
        return false;
    }
    return true;
}

std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else out += c;
    }
    return out;
}

// Clocks at model time 0, so that the daemon's boot-time and wall-clock
// stamps can be placed on the run's time axis.
struct StartClocks {
    long long bootMs;
    long long wallMs;
};

std::string statusText(sim::SimDevice& dev, const StartClocks& start, const std::string& params) {
    std::string s = "time_ms=" + std::to_string(dev.timeMs()) + "\n";
    s += "boot_ms_at_start=" + std::to_string(start.bootMs) + "\n";
    s += "wall_ms_at_start=" + std::to_string(start.wallMs) + "\n";
    s += std::string("boot_completed=") + (dev.bootCompleted() ? "1" : "0") + "\n";
    for (const sim::ZoneReading& z : dev.zones()) {
        s += "zone." + z.type + "=" + std::to_string(z.tempMilli) + "\n";
        s += "trip0." + z.type + "=" + std::to_string(dev.tripPoint(z.type, 0)) + "\n";
        int cooling = dev.coolingState(z.type);
        if (cooling > 0) s += "cooling." + z.type + "=" + std::to_string(cooling) + "\n";
    }
    for (const sim::OutputNode& n : dev.configNodes().outputs) {
        s += "node." + n.path + "=" + oneLine(dev.readNode(n.path)) + "\n";
    }
    s += "param=" + params + "\n";
    sim::ReservedRecord r;
    if (dev.decodeReserved(r)) {
        char buf[256];
        snprintf(buf, sizeof buf, "reserved=%llu,%llu,%llu,%llu,%llu,%llu,%llu\n",
                 static_cast<unsigned long long>(r.checkTag), static_cast<unsigned long long>(r.activationTime),
                 static_cast<unsigned long long>(r.totalDamageFromActivation),
                 static_cast<unsigned long long>(r.totalDamageToday),
                 static_cast<unsigned long long>(r.totalDamageThisMonth),
                 static_cast<unsigned long long>(r.lastDailyUpdateTime),
                 static_cast<unsigned long long>(r.lastMonthlyUpdateTime));
        s += buf;
    }
    std::vector<int32_t> blocks;
    if (dev.decodeTimeSpec(blocks)) {
        std::string used;
        int noData = 0;
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i] < 0) ++noData;
            else if (blocks[i] > 0) used += (used.empty() ? "" : ",") + std::to_string(i) + ":" + std::to_string(blocks[i]);
        }
        s += "timespec_no_data=" + std::to_string(noData) + "\n";
        s += "timespec=" + used + "\n";
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArgs(argc, argv, o)) return 2;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    sim::SimDevice dev(o.scenario, o.seed, o.settings);
    if (!dev.build(o.dir)) return 1;
    if (o.keep) dev.keepTree();
    if (o.reservedTotal >= 0) {
        sim::ReservedRecord r;
        int64_t now = platform::wallClockNs() / 1000000000LL;
        r.checkTag = sim::kReservedCheckTag;
        r.activationTime = static_cast<uint64_t>(now - 180LL * 86400);
        r.totalDamageFromActivation = static_cast<uint64_t>(o.reservedTotal);
        r.totalDamageToday = static_cast<uint64_t>(o.reservedToday);
        r.lastDailyUpdateTime = r.lastMonthlyUpdateTime = static_cast<uint64_t>(now - 3600);
        if (!dev.presetReserved(r)) return 1;
    }
    if (!o.tracePath.empty() && !dev.startTrace(o.tracePath)) return 1;

    const std::string nodesLog = dev.dir() + "/sim/nodes.log";
    FILE* log = fopen(nodesLog.c_str(), "we");
    if (log == nullptr) {
        fprintf(stderr, "quon-thermal-sim: cannot write %s\n", nodesLog.c_str());
        return 1;
    }
    sim::writeFile(dev.dir() + "/sim/ready", dev.dir() + "\n");
    if (!o.quiet) {
        printf("quon-thermal-sim: %s ready (scenario %s, seed %" PRIu64 ")\n", dev.dir().c_str(), o.scenario.c_str(),
               o.seed);
        fflush(stdout);
    }

    const StartClocks start{static_cast<long long>(platform::bootClockNs() / 1000000),
                            static_cast<long long>(platform::wallClockNs() / 1000000)};
    const int64_t startNs = platform::monotonicClockNs();
    const int64_t endMs = static_cast<int64_t>(o.durationS * 1000.0);
    std::string params;
    for (int64_t tick = 1; !gStop; ++tick) {
        dev.step(o.tickMs);
        for (const auto& w : dev.takeNewWrites()) {
            fprintf(log, "%lld\t%s\t%s\n", static_cast<long long>(w.second.timeMs), w.first.c_str(),
                    oneLine(w.second.text).c_str());
            if (w.first == platform::kLifespanParamNode) params += (params.empty() ? "" : " ") + w.second.text;
        }
        fflush(log);
        const bool end = endMs > 0 && dev.timeMs() >= endMs;
        if (!o.fast || end) sim::writeFileAtomic(dev.dir() + "/sim/status", statusText(dev, start, params));
        if (end) break;
        if (o.fast) continue;
        // Pace against the start so that ticks do not drift.
        int64_t dueNs = startNs + tick * static_cast<int64_t>(o.tickMs) * 1000000LL;
        int64_t waitMs = (dueNs - platform::monotonicClockNs()) / 1000000LL;
        if (waitMs > 0) platform::sleepMs(static_cast<uint32_t>(waitMs));
    }
    fclose(log);
    if (!o.quiet) printf("quon-thermal-sim: stopped at %lld ms\n", static_cast<long long>(dev.timeMs()));
    if (o.dir.empty() && o.keep) {
        // The temporary tree outlives us only on request.
        printf("quon-thermal-sim: tree kept in %s\n", dev.dir().c_str());
    }
    return 0;
}
