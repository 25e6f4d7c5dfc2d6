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
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <signal.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/paths.h"
#include "tools/offline/command_line.h"
#include "tools/sim/fleet_traces.h"
#include "tools/sim/load_profile.h"
#include "tools/sim/sim_device.h"
#include "tools/sim/tree_files.h"

namespace {

// A volatile sig_atomic_t is what a signal handler may portably write. The main loop tests it
// between ticks, so a tick in progress is finished first.
volatile sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

// defineOptions binds the parser to these members by reference, so the object must outlive the
// parsing. Members whose option is absent keep the values set here, apart from the configuration
// path, which defineOptions fills in.
struct Options {
    std::string scenario = "demo";
    uint64_t seed = 1;
    std::string dir;
    bool keep = false;
    double durationS = 0;
    int tickMs = 250;
    sim::SimSettings settings;
    std::string tracePath;
    // -1 means --reserved was not given. Since main tests for 0 or more, "0,0" still asks for a
    // record.
    long long reservedTotal = -1;
    long long reservedToday = 0;
    bool quiet = false;
    // No pacing: the model runs as fast as it can (a recording, no daemon).
    bool fast = false;
    // --fleet: traces only, no device tree.
    sim::FleetSettings fleet;
};

// "--tick 10: wants ..." for a value that does not fit.
offline::Reason wants(const std::string& option, const std::string& wanted) {
    // Captures copies, because callers pass temporaries and the message is built later, when a
    // value has been refused.
    return [option, wanted](const std::string& value) { return option + " " + value + ": " + wanted; };
}

void defineOptions(CLI::App& app, Options& o) {
    app.description("Builds a simulated handset's device tree and runs its thermal model for the daemon.");
    offline::useHelpFormatter(app, 26);
    // A repeated option takes its last value instead of being an error. Options inherit this
    // default when they are added, so it has to be set before the first one.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // The default must be in place before parsing: --config overwrites it and --no-config empties
    // it.
    o.settings.configPath = QUON_SIM_DEFAULT_CONFIG;
    std::string names;
    for (const std::string& n : sim::LoadProfile::scenarioNames()) names += (names.empty() ? "" : ", ") + n;
    app.add_option_function<std::string>(
           "--scenario",
           [&o, names](const std::string& v) {
               // Checked here because LoadProfile quietly treats an unknown name as idle. "boot"
               // is refused as well: activityAt knows it, but scenarioNames does not list it.
               if (!sim::LoadProfile::isKnownScenario(v)) {
                   throw offline::usageError("--scenario " + v + ": no such scenario; the scenarios are " + names);
               }
               o.scenario = v;
           },
           "load pattern: " + names + " (default demo)")
        ->type_name("NAME");
    offline::addWhole(app, "--seed", o.seed, 0, INT64_MAX, wants("--seed", "wants a whole number, 0 or more"),
                      "random seed; the same seed repeats the run (default 1)");
    app.add_option("--dir", o.dir, "build the tree here (default: a temporary directory)")->type_name("DIR");
    app.add_flag("--keep", o.keep, "keep a temporary tree at exit");
    app.add_option("--config", o.settings.configPath,
                   std::string("daemon configuration to install (default ") + QUON_SIM_DEFAULT_CONFIG + ")")
        ->type_name("FILE");
    app.add_flag_callback(
        "--no-config", [&o] { o.settings.configPath.clear(); }, "install no configuration");
    offline::addReal(
        app, "--duration", o.durationS, [](double v) { return v >= 0; },
        wants("--duration", "wants seconds, 0 or more"), "run length in seconds, 0 = until SIGINT/SIGTERM (default 0)")
        ->type_name("S");
    // The lower bound is one model substep, and the message is built from the same constant so
    // that the two cannot drift apart.
    const std::string tickRange =
        "wants milliseconds from " + std::to_string(sim::SimDevice::kSubstepMs) + " to 3600000";
    offline::addWhole(app, "--tick", o.tickMs, sim::SimDevice::kSubstepMs, 3600000, wants("--tick", tickRange),
                      "model step and zone update period (default 250)")
        ->type_name("MS");
    offline::addWhole(app, "--boot-delay", o.settings.bootCompleteMs, 0, 86400000,
                      wants("--boot-delay", "wants milliseconds from 0 to 86400000"),
                      "sys.boot_completed turns 1 after this (default 2000)")
        ->type_name("MS");
    offline::addWhole(app, "--boot-rows", o.settings.bootRecordRows, 0, 10000000,
                      wants("--boot-rows", "wants a number of rows from 0 to 10000000"),
                      "rows of the boot temperature record (default 30)");
    offline::addWhole(app, "--debug-level", o.settings.debugLevel, 0, 3, wants("--debug-level", "wants 0 to 3"),
                      "sys.quon_thermal.debug.level (default 0)");
    app.add_option_function<std::string>(
           "--reserved",
           [&o](const std::string& v) {
               // Splits at the first comma: "5000,12" gives a total of 5000 and 12 for today. The
               // test for a missing comma comes first, so the parts are only cut when there is
               // one. Both values go to locals, which leaves the options untouched if either is
               // refused.
               const size_t comma = v.find(',');
               int64_t total = 0, today = 0;
               if (comma == std::string::npos || !offline::parseWhole(v.substr(0, comma), 0, INT64_MAX, total) ||
                   !offline::parseWhole(v.substr(comma + 1), 0, INT64_MAX, today)) {
                   throw offline::usageError(wants("--reserved", "wants TOTAL,TODAY, two whole numbers, 0 or more")(v));
               }
               o.reservedTotal = total;
               o.reservedToday = today;
           },
           "start from a reserved record with lifetime damage T and today's damage D, last written an hour ago")
        ->type_name("T,D");
    app.add_option("--record-trace", o.tracePath,
                   "CSV: time_ms,<zone type>,... one row per tick (millidegrees), then the model's die hot spots "
                   "die-cpu-little, die-cpu-mid, die-cpu-big, die-gpu and die-cpu (the hottest cluster): the truth "
                   "the zones lag behind, for quon-thermal-replay --reference")
        ->type_name("FILE");
    app.add_flag("--fast", o.fast,
                 "run the model as fast as it goes instead of in real time (to record a trace; too fast for a "
                 "daemon to follow; needs --duration)");
    app.add_flag("--quiet", o.quiet, "no progress lines");

    // The pointer is kept so that the options below can require --fleet through needs(). The range
    // starts at 1 and the member at 0, so devices > 0 tells parseArgs and main that fleet mode was
    // asked for.
    CLI::Option* fleet =
        offline::addWhole(app, "--fleet", o.fleet.devices, 1, 10000000, wants("--fleet", "wants 1 to 10000000 devices"),
                          "write the traces of N simulated devices and OUT/manifest.csv (trace, device, profile, "
                          "ambient_c, timezone, start) instead of running a handset: the model alone, no tree, "
                          "no daemon; usage profiles light, mixed, gamer, navigation")
            ->type_name("N")
            ->group("Fleet of traces");
    offline::addReal(
        app, "--days", o.fleet.days, [](double v) { return v > 0 && v <= 3650; },
        wants("--days", "wants days, more than 0 and at most 3650"), "with --fleet: days per trace (default 1)")
        ->type_name("D")
        ->group("Fleet of traces")
        ->needs(fleet);
    app.add_option("--out", o.fleet.outDir, "with --fleet: the directory of the traces and the manifest")
        ->type_name("DIR")
        ->group("Fleet of traces")
        ->needs(fleet);
    app.add_flag("--gzip", o.fleet.gzip, "with --fleet: traces as .csv.gz")->group("Fleet of traces")->needs(fleet);
    offline::addWhole(app, "--jobs", o.fleet.jobs, 1, 1024, wants("--jobs", "wants 1 to 1024"),
                      "with --fleet: devices generated at once (default 1)")
        ->type_name("N")
        ->group("Fleet of traces")
        ->needs(fleet);
}

// Always returns false, so that parseArgs can report a problem and give up in one statement; main
// turns that into exit status 2.
bool usageError(const std::string& reason) {
    fprintf(stderr, "quon-thermal-sim: %s; try --help\n", reason.c_str());
    return false;
}

// False means the reason has already been printed. A request for help does not return at all: it
// prints to stdout and exits with 0.
bool parseArgs(int argc, char** argv, Options& o) {
    CLI::App app{"", "quon-thermal-sim"};
    defineOptions(app, o);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        fputs(app.help().c_str(), stdout);
        exit(0);
    } catch (const CLI::ParseError& e) { return usageError(offline::usageReason(e, app)); }
    // needs() covers options that require each other's presence; these checks depend on values.
    // Without a duration a fast run would have no end of its own, and it writes its status only on
    // the last tick.
    if (o.fast && o.durationS <= 0) return usageError("--fast needs --duration");
    if (o.fleet.devices > 0 && o.fleet.outDir.empty()) return usageError("--fleet needs --out");
    return true;
}

// A raw newline or tab would break the tab-separated records of nodes.log and the key=value lines
// of the status, so both are written as two-character escapes. Other characters pass unchanged.
std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

// Clocks at model time 0, so that the daemon's boot-time and wall-clock
// stamps can be placed on the run's time axis.
struct StartClocks {
    // Both are in milliseconds. In a run paced in real time, a boot-clock stamp minus bootMs gives
    // its place on the time axis: 95000 with a start of 90000 falls at 5000.
    long long bootMs;
    long long wallMs;
};

// Builds the whole snapshot afresh on each call. Keys with nothing to tell are left out: cooling
// at state 0, and the reserved and timespec lines while the device has no such payload to decode.
// A reader therefore has to cope with absent keys.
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
        // Seven numbers of up to 20 digits, six commas, the key and the newline come to 140 + 6 +
        // 9 + 1 = 156 characters, so the buffer cannot cut the line short.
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
        // Keeps the line short by listing only positive blocks as index:value. Blocks of -1, 0,
        // 250, 0, 40 give timespec_no_data=1 and timespec=2:250,4:40; zeros appear in neither.
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i] < 0)
                ++noData;
            else if (blocks[i] > 0)
                used += (used.empty() ? "" : ",") + std::to_string(i) + ":" + std::to_string(blocks[i]);
        }
        s += "timespec_no_data=" + std::to_string(noData) + "\n";
        s += "timespec=" + used + "\n";
    }
    return s;
}

// Quoted for a POSIX shell, so a directory with blanks or quotes pastes as one word.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    // Inside single quotes only the quote itself is special, so it is written by closing the
    // string, adding an escaped quote and opening it again: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The daemon sits beside the simulator in the build directory.
std::string daemonPath() {
    char self[4096];
    // readlink does not terminate the text, so the string below is built from the returned length.
    // If the link cannot be read, a path relative to the working directory stands in.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "build/quon-thermal";
    std::string path(self, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/quon-thermal";
}

void printDaemonCommand(const std::string& dir) {
    // The quoted form goes into the command to be pasted, where 'dir'/sim/properties still reads
    // as one word; the plain form goes into the prose below it. The arguments must follow the
    // order of the placeholders: four quoted directories, the daemon, then three plain
    // directories.
    const std::string d = shellQuoted(dir);
    printf(
        "  run the daemon on it (another terminal):\n"
        "    cd %s && QUON_THERMAL_ROOT=%s QUON_THERMAL_PROPERTIES=%s/sim/properties \\\n"
        "        QUON_THERMAL_LOG_FILE=%s/daemon.log %s\n"
        "  its outputs: %s/sim/nodes.log (every node write), %s/sim/status (zones, trip points, last node\n"
        "  values), %s/daemon.log; the nodes are FIFOs the simulator reads, so do not cat or tail them\n",
        d.c_str(), d.c_str(), d.c_str(), d.c_str(), shellQuoted(daemonPath()).c_str(), dir.c_str(), dir.c_str(),
        dir.c_str());
}

// Takes over the whole run in fleet mode and returns the exit status: 1 when writeFleet fails,
// otherwise 0.
int runFleet(Options& o) {
    // --seed is one option for both modes and lands in Options::seed, so the fleet settings need
    // their copy before writeFleet draws from them.
    o.fleet.seed = o.seed;
    const int64_t startNs = platform::monotonicClockNs();
    int64_t rows = 0;
    std::string error;
    if (!sim::writeFleet(o.fleet, rows, error)) {
        fprintf(stderr, "quon-thermal-sim: %s\n", error.c_str());
        return 1;
    }
    const double seconds = static_cast<double>(platform::monotonicClockNs() - startNs) / 1e9;
    if (!o.quiet) {
        printf("quon-thermal-sim: %d traces, %lld rows in %.2f s (%.0f rows/s); see %s/manifest.csv\n", o.fleet.devices,
               static_cast<long long>(rows), seconds, seconds > 0 ? rows / seconds : 0.0, o.fleet.outDir.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseArgs(argc, argv, o)) return 2;
    // Branches off before the handlers are installed, so in fleet mode SIGINT and SIGTERM keep
    // their default action and end the process at once.
    if (o.fleet.devices > 0) return runFleet(o);
    // Zeroed flags mean no SA_RESTART, so a blocking system call can return early when a signal
    // arrives.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a pipe whose reader has gone then fails with an error instead of killing the
    // simulator.
    signal(SIGPIPE, SIG_IGN);

    sim::SimDevice dev(o.scenario, o.seed, o.settings);
    if (!dev.build(o.dir)) return 1;
    if (o.keep) dev.keepTree();
    if (o.reservedTotal >= 0) {
        sim::ReservedRecord r;
        // Whole seconds, the unit of the record's time fields. Activation is placed 180 days back,
        // and both last updates 3600 s back.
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
    // Has to stay behind the preset record, the trace and nodes.log, so that whoever waits for
    // this file finds them in place. It holds the directory, and the status file follows only with
    // the first tick.
    sim::writeFile(dev.dir() + "/sim/ready", dev.dir() + "\n");
    if (!o.quiet) {
        printf("quon-thermal-sim: %s ready (scenario %s, seed %" PRIu64 ")\n", dev.dir().c_str(), o.scenario.c_str(),
               o.seed);
        printDaemonCommand(dev.dir());
        // Into a pipe or file stdout is block-buffered, so without the flush the command could
        // stay unseen until the run ends.
        fflush(stdout);
    }

    // Read just before the loop, because these stamps stand for model time 0; slow setup work
    // placed after them would shift the time axis.
    const StartClocks start{static_cast<long long>(platform::bootClockNs() / 1000000),
                            static_cast<long long>(platform::wallClockNs() / 1000000)};
    const int64_t startNs = platform::monotonicClockNs();
    const int64_t endMs = static_cast<int64_t>(o.durationS * 1000.0);
    std::string params;
    // Counts from 1 because a tick is due at its end: the first one sleeps until startNs plus one
    // period.
    for (int64_t tick = 1; !gStop; ++tick) {
        dev.step(o.tickMs);
        for (const auto& w : dev.takeNewWrites()) {
            fprintf(log, "%lld\t%s\t%s\n", static_cast<long long>(w.second.timeMs), w.first.c_str(),
                    oneLine(w.second.text).c_str());
            // Gathers the param writes of the whole run, not just the latest, so each status shows
            // the full sequence separated by blanks.
            if (w.first == platform::kLifespanParamNode) params += (params.empty() ? "" : " ") + w.second.text;
        }
        // Lets anyone following the log see a write within the tick that picked it up.
        fflush(log);
        // Tested after the step, so a run can pass its length by part of a tick. An endMs of 0
        // means there is no end.
        const bool end = endMs > 0 && dev.timeMs() >= endMs;
        // A fast run skips the snapshots in between and writes only the one of its last tick.
        if (!o.fast || end) sim::writeFileAtomic(dev.dir() + "/sim/status", statusText(dev, start, params));
        if (end) break;
        if (o.fast) continue;
        // Pace against the start so that ticks do not drift.
        int64_t dueNs = startNs + tick * static_cast<int64_t>(o.tickMs) * 1000000LL;
        // With 250 ms ticks, tick 4 is due 1000 ms after the start. A late tick gives a wait of 0
        // or less, so the loop goes on without sleeping until it has caught up.
        int64_t waitMs = (dueNs - platform::monotonicClockNs()) / 1000000LL;
        if (waitMs > 0) platform::sleepMs(static_cast<uint32_t>(waitMs));
    }
    fclose(log);
    if (!o.quiet) printf("quon-thermal-sim: stopped at %lld ms\n", static_cast<long long>(dev.timeMs()));
    // Only a temporary tree is reported, as its name was not chosen by the user; with --dir the
    // place is already known.
    if (o.dir.empty() && o.keep) {
        // The temporary tree outlives us only on request.
        printf("quon-thermal-sim: tree kept in %s\n", dev.dir().c_str());
    }
    return 0;
}
