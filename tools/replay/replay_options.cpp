/*
 * Turns the command line into ReplayOptions with CLI11. defineOptions ties each option to a field;
 * parseReplayOptions runs the parse, words the refusals, then checks what depends on several
 * options together. The modes that look at a configuration alone leave before the checks a replay
 * needs. The start time stays text until parseLocalStamp turns it into seconds. A false result
 * comes with a reason in `error`; a request for help counts as success, with `help` and `helpText`
 * set.
 */
#include "tools/replay/replay_options.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "tools/offline/command_line.h"

namespace replay {
namespace {

const char* const kDescription =
    "usage: quon-thermal-replay --config FILE --trace FILE --out DIR [options]\n"
    "       quon-thermal-replay --check FILE [--zones DIR|FILE] [--format text|json]\n"
    "       quon-thermal-replay --explain FILE\n"
    "       quon-thermal-replay --schema\n"
    "\n"
    "Replays a recorded temperature trace through the daemon's junction estimation and\n"
    "damage accounting, built from the configuration exactly as the daemon builds them.\n"
    "The trace is a CSV file with a header: a time column in milliseconds, then one column\n"
    "per thermal-zone type holding millidegrees (build/quon-thermal-sim --record-trace and\n"
    "quon-thermal-record write one). Every zone the configuration reads needs a column. A\n"
    "type that occurs again on the phone is recorded as TYPE#1, TYPE#2, ... in zone order;\n"
    "the daemon reads the first zone of a type, the column named TYPE. An empty zone cell\n"
    "is a failed read: for the passes that see that row the zone's temp file cannot be\n"
    "read, and the daemon's code does what it does on a device (a reading younger than the\n"
    "input's tolerance is reused; otherwise the input is 0, substituted when out of range).\n"
    "\n"
    "One junction pass runs per configured interval of trace time, starting at the first\n"
    "row; a pass sees the last row at or before its moment. Trace time is the clocks:\n"
    "boot time is --boot-start plus trace time, local time --start-wall plus trace time.\n"
    "The damage accounting and the reserved record (blank at the start) follow every\n"
    "pass, as in the daemon. Node writes are captured in memory; nothing is written to a\n"
    "device. Not replayed: the data reports, the boot thermal release and the boot\n"
    "temperature replay.\n";

// The numbers are plain text that nothing ties to the status values, so a change to a status has
// to be repeated here by hand.
const char* const kFooter =
    "Exit status: 0 done; 1 bad trace (the line and the reason are shown; junctions.csv\n"
    "and cycles.csv keep the passes before it); 2 the configuration cannot be replayed\n"
    "(its cause is shown); 3 the outputs could not be written; 4 bad command line (also a\n"
    "--reference or --fit that names what the configuration lacks); 5 the fit did not\n"
    "converge or did not improve the holdout (fit.txt says which); 6 a picture could not\n"
    "be drawn (gnuplot missing or failing; the other outputs are written). With --check:\n"
    "0 clean, 1 anything flagged (warnings included), 2 the file cannot be read or\n"
    "parsed. With --explain: 0, or 2 when the file cannot be read or parsed.\n";

const char* const kOutDescription =
    "output directory (created when missing): junctions.csv (per pass: time, every real input after "
    "substitution, every selector, every junction), cycles.csv (every closed cycle, times in seconds of trace "
    "time, temperatures in millidegrees), blocks.csv (each day's 576 blocks as sent to the driver), summary.txt "
    "(passes, cycles, damage per day and in total, substitutions, model choices), replay.png (the run and the "
    "day blocks, by gnuplot; plot.gp and plot_*.dat redraw it, plot.log has gnuplot's messages), daemon.log "
    "(the lines the daemon's code logged, stamped with trace time in ms: all of the build, the errors of the "
    "passes)";

// CLI11 keeps references to the fields of `o`, and some callbacks capture `o` or its settings, so
// `o` must live until the parse is over.
void defineOptions(CLI::App& app, ReplayOptions& o) {
    ReplaySettings& s = o.settings;
    app.description(kDescription);
    app.footer(kFooter);
    offline::useHelpFormatter(app, 28);
    // As before CLI11: a repeated option's last value counts.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    const std::string replayGroup = "Replay";
    // Not marked as required, because --check, --explain and --schema run without it.
    // parseReplayOptions asks for it once it knows that a replay is wanted.
    CLI::Option* config = app.add_option("--config", s.configPath, "the daemon's configuration (thermal_config.xml)")
                              ->type_name("FILE")
                              ->group(replayGroup);
    // One replay reads one trace: a second --trace would silently win.
    CLI::Option* trace = app.add_option_function<std::vector<std::string>>(
                                "--trace",
                                [&s](const std::vector<std::string>& values) {
                                    // take_all overrides the TakeLast default for this option, so
                                    // the callback sees each value given and can refuse a second
                                    // one. With TakeLast it would get the last one alone and the
                                    // count would always be 1.
                                    if (values.size() > 1) {
                                        throw offline::usageError("--trace: one trace per replay, given " +
                                                                  std::to_string(values.size()) + " times");
                                    }
                                    s.tracePath = values.front();
                                },
                                "the trace to replay (once)")
                             ->take_all()
                             ->type_name("FILE")
                             ->group(replayGroup);
    CLI::Option* out = app.add_option("--out", s.outDir, kOutDescription)->type_name("DIR")->group(replayGroup);
    app.add_flag("--every-row", s.everyRow,
                 "one pass at every row instead of one per interval (for traces recorded pass by pass)")
        ->group(replayGroup);
    // Bound as text: the conversion to seconds, and the complaint about a bad stamp, come after
    // the parse in parseReplayOptions.
    app.add_option("--start-wall", s.wallAtZeroText,
                   "local wall-clock time at trace time 0, YYYY-MM-DDTHH:MM:SS (default 2026-01-01T00:00:00; the "
                   "zone is $TZ's)")
        ->type_name("TIME")
        ->group(replayGroup);
    // The limits stand twice, as numbers for the check and in words in the message; change them
    // together.
    offline::addWhole(
        app, "--boot-start", s.bootAtZeroMs, 0, 1000000000000LL,
        [](const std::string&) { return "--boot-start wants milliseconds from 0 to 10^12"; },
        "boot time at trace time 0 in ms (default 100000)")
        ->type_name("MS")
        ->group(replayGroup);
    offline::addWhole(
        app, "--debug-level", s.debugLevel, 0, 3, [](const std::string&) { return "--debug-level wants 0 to 3"; },
        "the daemon's debug log level (default 0); above 0 every line goes to daemon.log")
        ->group(replayGroup);
    app.add_flag("--full-log", s.fullLog, "every line of the passes in daemon.log, not only the errors (slower)")
        ->group(replayGroup);
    // A callback, because the field has the opposite sense: a plain flag would store true when the
    // option is present, while this one has to store false.
    app.add_flag_callback(
           "--no-plot", [&s] { s.plot = false; }, "no picture")
        ->group(replayGroup);
    app.add_flag("--quiet", s.quiet, "no progress bar and no closing line on standard error")->group(replayGroup);

    // These options join the same CLI::App, so one parse fills both the replay's and the
    // calibration's settings.
    addCalibrationOptions(app, o.calibration);

    const std::string configGroup = "The configuration alone";
    CLI::Option* check = app.add_option("--check", o.checkPath,
                                        "lint the configuration FILE: one line per finding, FILE:LINE: "
                                        "error|warning: message, sorted by line")
                             ->type_name("FILE")
                             ->group(configGroup);
    // needs(check) makes CLI11 throw RequiresError when --zones comes without --check; --format
    // below is tied in the same way.
    app.add_option("--zones", o.zonesPath,
                   "with --check: the device's thermal zone types, from a device tree "
                   "(DIR/sys/devices/virtual/thermal/thermal_zone*/type, as the simulator builds it) or a file of "
                   "names, one per line; a zone name the device lacks is then an error")
        ->type_name("DIR|FILE")
        ->needs(check)
        ->group(configGroup);
    app.add_option_function<std::string>(
           "--format",
           [&o](const std::string& v) {
               // Anything but the two exact words is refused, so the comparison that follows can
               // treat "not json" as text.
               if (v != "text" && v != "json") throw offline::usageError("--format wants text or json");
               o.checkJson = v == "json";
           },
           "with --check: the findings as lines (default) or as JSON")
        ->type_name("text|json")
        ->needs(check)
        ->group(configGroup);
    CLI::Option* explain = app.add_option("--explain", o.explainPath,
                                          "what the daemon would do with FILE, in words: the passes and the "
                                          "history, every junction's inputs and formula, the damage formula, the "
                                          "report lines and every boot trip point write")
                               ->type_name("FILE")
                               ->group(configGroup);
    CLI::Option* schema =
        app.add_flag("--schema", o.schema, "the XML Schema of the configuration (docs/thermal_config.xsd)")
            ->group(configGroup);
    // Each mode shuts out the two other modes and --config, --trace and --out, five options in
    // all. The test for `other != mode` is needed because CLI11 does not let an option exclude
    // itself.
    for (CLI::Option* mode : {check, explain, schema}) {
        for (CLI::Option* other : {check, explain, schema, config, trace, out}) {
            if (other != mode) mode->excludes(other);
        }
    }
}

// The reason for a combination CLI11 refused, as the tool has always said it.
std::string combinationReason(const ReplayOptions& o) {
    // The reason is worked out from the fields the options fill, not from the exception, so it
    // relies on CLI11 having stored the values before it checks the combinations.
    const int modes = (o.checkPath.empty() ? 0 : 1) + (o.explainPath.empty() ? 0 : 1) + (o.schema ? 1 : 0);
    if (modes > 1) return "--check, --explain and --schema go one at a time";
    if (modes == 0) return "--zones and --format go with --check";
    return std::string(o.schema               ? "--schema"
                       : !o.checkPath.empty() ? "--check"
                                              : "--explain") +
           " takes no --config, --trace or --out";
}

}  // namespace

// Reads six numbers from left to right, `at` being the start of the current one. `seconds` is
// written only on success, so a caller's value survives a refused text.
bool parseLocalStamp(const std::string& text, int64_t& seconds) {
    // YYYY-MM-DD, T or a blank, HH:MM:SS; each field of 1 up to its width of digits.
    const char separators[] = {'-', '-', 'T', ':', ':', '\0'};
    // These are upper limits, not exact widths: "2026-1-5 7:00:00" is accepted, while a five-digit
    // year fails because its fifth digit stands where the '-' should be.
    const size_t widths[] = {4, 2, 2, 2, 2, 2};
    int64_t field[6] = {};
    size_t at = 0;
    for (size_t i = 0; i < 6; ++i) {
        size_t end = at;
        while (end < text.size() && end - at < widths[i] && text[end] >= '0' && text[end] <= '9') ++end;
        // An empty field, as in "2026--01", ends where it began and is refused before the number
        // is parsed.
        if (end == at || !offline::parseWhole(std::string_view(text).substr(at, end - at), field[i])) return false;
        if (i == 5) {
            // The seconds must be the end of the text, so a trailing "Z" or a fraction is refused
            // and not silently ignored.
            if (end != text.size()) return false;
        } else if (end >= text.size() || (text[end] != separators[i] && !(i == 2 && text[end] == ' '))) {
            return false;
        }
        // Steps over the separator just checked. After the last field `at` is no longer used.
        at = end + 1;
    }
    const int64_t year = field[0], month = field[1], day = field[2], hour = field[3], minute = field[4],
                  second = field[5];
    // Hours, minutes and seconds need no lower limit, since the scan takes digits alone and a sign
    // never gets through. A second of 60 is let in, as struct tm allows for a leap second.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
    struct tm fields {};
    // struct tm counts years from 1900 and months from 0, so 2026-01 is stored as 126 and 0.
    fields.tm_year = static_cast<int>(year - 1900);
    fields.tm_mon = static_cast<int>(month - 1);
    fields.tm_mday = static_cast<int>(day);
    fields.tm_hour = static_cast<int>(hour);
    fields.tm_min = static_cast<int>(minute);
    fields.tm_sec = static_cast<int>(second);
    // A negative value tells the C library that it is not known whether summer time applies,
    // leaving that to the zone's rules. The 0 from the initialiser would claim standard time.
    fields.tm_isdst = -1;
    seconds = platform::fromLocalTime(fields);
    return true;
}

// The checks go from the parse itself to the mode, the needed paths, the start time and the
// calibration, and the first that fails gives the reason. On failure `o` may already be partly
// filled, so it should not be used.
bool parseReplayOptions(int argc, char** argv, ReplayOptions& o, std::string& error) {
    CLI::App app{"", "quon-thermal-replay"};
    defineOptions(app, o);
    try {
        // CallForHelp, ExcludesError and RequiresError all derive from ParseError, so their
        // handlers must stay ahead of the general one, which would otherwise take them.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        o.help = true;
        // The text is made now because `app` ends with this function. The caller has to look at
        // `help` first, as none of the later checks have run.
        o.helpText = app.help();
        return true;
    } catch (const CLI::ExcludesError&) {
        error = combinationReason(o);
        return false;
    } catch (const CLI::RequiresError&) {
        error = combinationReason(o);
        return false;
    } catch (const CLI::ParseError& e) {
        error = offline::usageReason(e, app);
        return false;
    }
    ReplaySettings& s = o.settings;
    // Takes the parsed `app`, so it has to come after the parse and while `app` still exists; it
    // also runs ahead of the early return below.
    noteCalibrationTuning(app, o.calibration);
    // A mode that only looks at a configuration is complete here. wallAtZeroS is not worked out
    // for it, nor are the calibration settings checked.
    if (!o.checkPath.empty() || !o.explainPath.empty() || o.schema) return true;
    // A manifest of traces takes the place of the single trace: one of the two is needed, and both
    // together are refused.
    const bool sessions = !o.calibration.manifestPath.empty();
    if (sessions && !s.tracePath.empty()) {
        error = "--trace and --traces go one at a time";
        return false;
    }
    if (s.configPath.empty() || (s.tracePath.empty() && !sessions) || s.outDir.empty()) {
        error = "--config, --trace and --out are all needed";
        return false;
    }
    // Files are named DIR/NAME: "out/" must not give "out//summary.txt".
    while (s.outDir.size() > 1 && s.outDir.back() == '/') s.outDir.pop_back();
    // Runs whether or not --start-wall was given, so a default text has to satisfy the same
    // parser.
    if (!parseLocalStamp(s.wallAtZeroText, s.wallAtZeroS)) {
        error = "--start-wall wants YYYY-MM-DDTHH:MM:SS";
        return false;
    }
    // Comes last, so its answer is the answer of the whole function, and a plain mistake in the
    // replay's own options is reported before one in the calibration's.
    return checkCalibrationSettings(o.calibration, error);
}

}  // namespace replay
