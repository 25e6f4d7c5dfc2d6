#include "tools/replay/replay_options.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/clock.h"

namespace replay {
namespace {

bool wholeNumber(const char* text, long long minimum, long long maximum, long long& out) {
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < minimum || v > maximum) return false;
    out = v;
    return true;
}

}  // namespace

const char* replayUsage() {
    static const std::string text = std::string("usage: quon-thermal-replay --config FILE --trace FILE --out DIR [options]\n"
           "       quon-thermal-replay --check FILE [--zones DIR|FILE] [--format text|json]\n"
           "       quon-thermal-replay --explain FILE\n"
           "       quon-thermal-replay --schema\n"
           "\n"
           "Replays a recorded temperature trace through the daemon's junction estimation and\n"
           "damage accounting, built from the configuration exactly as the daemon builds them.\n"
           "The trace is a CSV file with a header: a time column in milliseconds, then one column\n"
           "per thermal-zone type holding millidegrees (build/quon-thermal-sim --record-trace\n"
           "writes one). Every zone the configuration reads needs a column.\n"
           "\n"
           "One junction pass runs per configured interval of trace time, starting at the first\n"
           "row; a pass sees the last row at or before its moment. Trace time is the clocks:\n"
           "boot time is --boot-start plus trace time, local time --start-wall plus trace time.\n"
           "The damage accounting and the reserved record (blank at the start) follow every\n"
           "pass, as in the daemon. Node writes are captured in\n"
           "memory; nothing is written to a device. Not replayed: the data reports, the boot\n"
           "thermal release and the boot temperature replay.\n"
           "\n"
           "Options:\n"
           "  --config FILE       the daemon's configuration (thermal_config.xml)\n"
           "  --trace FILE        the trace to replay\n"
           "  --out DIR           output directory (created when missing):\n"
           "                        junctions.csv  per pass: time, every real input after\n"
           "                                       substitution, every selector, every junction\n"
           "                        cycles.csv     every closed cycle (times in seconds of trace\n"
           "                                       time, temperatures in millidegrees)\n"
           "                        blocks.csv     each day's 576 blocks as sent to the driver\n"
           "                        summary.txt    passes, cycles, damage per day and in total,\n"
           "                                       substitutions, model choices\n"
           "                        replay.png     the run and the day blocks (gnuplot; plot.gp\n"
           "                                       and plot_*.dat redraw it, plot.log has\n"
           "                                       gnuplot's messages)\n"
           "                        daemon.log     the lines the daemon's code logged, stamped\n"
           "                                       with trace time in ms: all of the build, the\n"
           "                                       errors of the passes\n"
           "  --every-row         one pass at every row instead of one per interval (for traces\n"
           "                      recorded pass by pass)\n"
           "  --start-wall TIME   local wall-clock time at trace time 0, YYYY-MM-DDTHH:MM:SS\n"
           "                      (default 2026-01-01T00:00:00; the zone is $TZ's)\n"
           "  --boot-start MS     boot time at trace time 0 in ms (default 100000)\n"
           "  --debug-level N     the daemon's debug log level (default 0); above 0 every line\n"
           "                      goes to daemon.log\n"
           "  --full-log          every line of the passes in daemon.log, not only the errors\n"
           "                      (slower)\n"
           "  --no-plot           no picture\n"
           "  --quiet             no progress bar and no closing line on standard error\n"
           "  --check FILE        lint the configuration FILE: one line per finding,\n"
           "                      FILE:LINE: error|warning: message, sorted by line\n"
           "  --zones DIR|FILE    with --check: the device's thermal zone types, from a device\n"
           "                      tree (DIR/sys/devices/virtual/thermal/thermal_zone*/type, as\n"
           "                      the simulator builds it) or a file of names, one per line; a\n"
           "                      zone name the device lacks is then an error\n"
           "  --format text|json  with --check: the findings as lines (default) or as JSON\n"
           "  --explain FILE      what the daemon would do with FILE, in words: the passes and\n"
           "                      the history, every junction's inputs and formula, the damage\n"
           "                      formula, the report lines and every boot trip point write\n"
           "  --schema            the XML Schema of the configuration (docs/thermal_config.xsd)\n"
           "  --help              this text\n"
           "\n"
           "Calibration against a reference:\n") +
                                    calibrationUsage() + std::string(
           "\n"
           "Exit status: 0 done; 1 bad trace (the line and the reason are shown; junctions.csv\n"
           "and cycles.csv keep the passes before it); 2 the\n"
           "configuration cannot be replayed (the daemon's lines are shown); 3 the outputs\n"
           "could not be written; 4 bad command line (also a --reference or --fit that names what\n"
           "the configuration lacks); 5 the fit did not converge or did not improve the holdout\n"
           "(fit.txt says which). With --check: 0 clean, 1 anything flagged (warnings\n"
           "included), 2 the file cannot be read or parsed. With --explain: 0, or 2 when the\n"
           "file cannot be read or parsed.\n");
    return text.c_str();
}

bool parseLocalStamp(const std::string& text, int64_t& seconds) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char sep = 0;
    int used = 0;
    if (sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &year, &month, &day, &sep, &hour, &minute, &second,
               &used) != 7 ||
        static_cast<size_t>(used) != text.size() || (sep != 'T' && sep != ' ')) {
        return false;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = -1;
    seconds = platform::fromLocalTime(fields);
    return true;
}

bool parseReplayOptions(int argc, char** argv, ReplayOptions& o, std::string& error) {
    ReplaySettings& s = o.settings;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
            return true;
        }
        if (a == "--every-row") {
            s.everyRow = true;
            continue;
        }
        if (a == "--full-log") {
            s.fullLog = true;
            continue;
        }
        if (a == "--no-plot") {
            s.plot = false;
            continue;
        }
        if (a == "--quiet") {
            s.quiet = true;
            continue;
        }
        if (a == "--schema") {
            o.schema = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = a + ": unknown option or missing value";
            return false;
        }
        const char* v = argv[++i];
        long long number = 0;
        const int calibration = parseCalibrationOption(a, v, o.calibration, error);
        if (calibration == 0) return false;
        if (calibration == 1) continue;
        if (a == "--config") {
            s.configPath = v;
        } else if (a == "--trace") {
            s.tracePath = v;
        } else if (a == "--out") {
            s.outDir = v;
        } else if (a == "--check") {
            o.checkPath = v;
        } else if (a == "--zones") {
            o.zonesPath = v;
        } else if (a == "--format") {
            if (strcmp(v, "text") != 0 && strcmp(v, "json") != 0) {
                error = "--format wants text or json";
                return false;
            }
            o.checkJson = strcmp(v, "json") == 0;
        } else if (a == "--explain") {
            o.explainPath = v;
        } else if (a == "--start-wall") {
            s.wallAtZeroText = v;
        } else if (a == "--boot-start") {
            if (!wholeNumber(v, 0, 1000000000000LL, number)) {
                error = "--boot-start wants milliseconds from 0 to 10^12";
                return false;
            }
            s.bootAtZeroMs = number;
        } else if (a == "--debug-level") {
            if (!wholeNumber(v, 0, 3, number)) {
                error = "--debug-level wants 0 to 3";
                return false;
            }
            s.debugLevel = static_cast<int>(number);
        } else {
            error = a + ": unknown option";
            return false;
        }
    }
    if (o.checkPath.empty() && (!o.zonesPath.empty() || o.checkJson)) {
        error = "--zones and --format go with --check";
        return false;
    }
    const int modes = (o.checkPath.empty() ? 0 : 1) + (o.explainPath.empty() ? 0 : 1) + (o.schema ? 1 : 0);
    if (modes > 1) {
        error = "--check, --explain and --schema go one at a time";
        return false;
    }
    if (modes == 1) {
        if (!s.configPath.empty() || !s.tracePath.empty() || !s.outDir.empty()) {
            error = std::string(o.schema ? "--schema" : !o.checkPath.empty() ? "--check" : "--explain") +
                    " takes no --config, --trace or --out";
            return false;
        }
        return true;
    }
    if (s.configPath.empty() || s.tracePath.empty() || s.outDir.empty()) {
        error = "--config, --trace and --out are all needed";
        return false;
    }
    if (!parseLocalStamp(s.wallAtZeroText, s.wallAtZeroS)) {
        error = "--start-wall wants YYYY-MM-DDTHH:MM:SS";
        return false;
    }
    return checkCalibrationSettings(o.calibration, error);
}

}  // namespace replay
