/*
 * Defines the calibration options of the command line and checks that they fit together. The
 * option callbacks parse their text and store it straight in the caller's CalibrationSettings, and
 * malformed values throw a usage error. Three steps have to run in order: add the options before
 * parsing, note which tuning options were given after it, then check the combination. The last
 * step also loads the session manifest, because one of its rules depends on the number of
 * sessions.
 */
#include "tools/calibrate/calibration_settings.h"

#include <string>
#include <string_view>
#include <vector>

#include "tools/calibrate/session_manifest.h"
#include "tools/offline/command_line.h"

namespace replay {

void addCalibrationOptions(CLI::App& app, CalibrationSettings& s) {
    const std::string group = "Calibration against a reference";
    // The callbacks capture this reference and `s`, and they run during parsing, after this
    // function has returned. The settings object must therefore outlive the parse.
    FitSettings& f = s.fit;
    app.add_option_function<std::vector<std::string>>(
           "--reference",
           [&s](const std::vector<std::string>& values) {
               for (const std::string& v : values) {
                   const size_t eq = v.find('=');
                   // Splits at the first '=', so a column name may itself contain one: "A=x=y"
                   // means junction A and column "x=y". An empty name on either side is refused.
                   if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
                       throw offline::usageError("--reference wants JUNCTION=COLUMN");
                   }
                   ReferenceSpec r{v.substr(0, eq), v.substr(eq + 1)};
                   // Looks through everything stored so far, including entries from earlier in
                   // this loop, so a second reference for a junction is refused instead of
                   // replacing the first.
                   for (const ReferenceSpec& o : s.references) {
                       if (o.junction == r.junction) {
                           throw offline::usageError("--reference: junction " + r.junction + " is given twice");
                       }
                   }
                   s.references.push_back(r);
               }
           },
           "compare junction J (its name) with trace column COLUMN, a reference in the junction's unit (an "
           "on-die sensor, a thermocouple); empty cells are rows without one. Each pass is compared with the "
           "reference of the row it read. Repeatable. Adds: accuracy.json, accuracy_J.png (estimate over "
           "reference, error below) and a section of summary.txt: RMSE, bias, the largest error and its time, "
           "the 95th percentile of the error, the lag in passes at which the estimate matches best (positive: the "
           "estimate trails the reference)")
        ->take_all()
        ->type_name("J=COLUMN")
        ->group(group);
    app.add_option_function<std::vector<std::string>>(
           "--fit",
           [&f](const std::vector<std::string>& values) {
               for (const std::string& v : values) {
                   const size_t colon = v.find(':');
                   // Both sides of the first colon must hold something: ":a" and "A:" are refused
                   // here, before any step is read.
                   if (colon == std::string::npos || colon == 0 || colon + 1 == v.size()) {
                       throw offline::usageError("--fit wants JUNCTION:STEP[,STEP...]");
                   }
                   FitJunctionSpec spec;
                   spec.junction = v.substr(0, colon);
                   // A junction's steps all belong in one --fit. A second one for the same
                   // junction is refused, not merged, so a junction has one entry in the list.
                   for (const FitJunctionSpec& o : f.junctions) {
                       if (o.junction == spec.junction) {
                           throw offline::usageError("--fit: junction " + spec.junction + " is given twice");
                       }
                   }
                   const std::string steps = v.substr(colon + 1);
                   // The loop ends at the last step, not on a condition here. "a,b" gives "a" from
                   // 0, moves to 2, finds no comma and stops after "b".
                   for (size_t start = 0;;) {
                       const size_t comma = steps.find(',', start);
                       std::string step =
                           steps.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                       // Catches "a,,b" and also a trailing comma: for "a," the start is 2, equal
                       // to the length, where substr still works and returns an empty string.
                       if (step.empty()) throw offline::usageError("--fit: an empty step name in " + v);
                       spec.steps.push_back(step);
                       if (comma == std::string::npos) break;
                       start = comma + 1;
                   }
                   f.junctions.push_back(spec);
               }
           },
           "fit the constants (input_values) of these steps of J's formula (operator102 or 102) to J's "
           "--reference, by least squares (Ceres Solver, Levenberg-Marquardt, numeric derivatives of the "
           "daemon's model), starting from the configured values. Writes fit.txt and, when the holdout's error "
           "improved, fitted_config.xml: the configuration with only those values changed. Repeatable, for "
           "junctions that read each other's history: all their constants in one problem, each junction against "
           "its own --reference")
        ->take_all()
        ->type_name("J:STEP[,STEP...]")
        ->group(group);
    // The path is only stored here. The manifest is read in checkCalibrationSettings, so its
    // errors come after those of the command line itself.
    app.add_option("--traces", s.manifestPath,
                   "several recorded sessions in one fit, instead of --trace: a CSV file of PATH,NAME[,WEIGHT] "
                   "lines (an optional header starting \"path\"; '#' comments; a relative PATH is the manifest's "
                   "folder's). Each session is replayed in a process of its own into OUT/sessions/NAME/, with its "
                   "own clocks and histories; the fit takes every session's residuals in one problem, a session's "
                   "passes counting WEIGHT times (default 1), and writes fit.txt, accuracy.json and "
                   "fitted_config.xml into OUT")
        ->type_name("MANIFEST")
        ->group(group);
    // The upper limit keeps at least a tenth of the trace time for fitting. A NaN fails both
    // comparisons and is refused as well.
    offline::addReal(
        app, "--holdout", f.holdout, [](double v) { return v >= 0 && v <= 0.9; },
        [](const std::string&) { return "--holdout wants a fraction from 0 to 0.9"; },
        "the last part of the trace time that is not fitted but judges the fit (default 0.2; 0: judged on the "
        "fitted part)")
        ->type_name("FRACTION")
        ->group(group);
    app.add_option_function<std::string>(
           "--fit-loss",
           [&f](const std::string& v) {
               // The tests run left to right: substr(6) is reached only when the prefix matched,
               // so the text is long enough. "huber:1.5" stores 1.5. A delta of 0 has to be
               // refused because lossName and fitJson take it to mean squared error.
               if (v.compare(0, 6, "huber:") != 0 || !offline::parseReal(std::string_view(v).substr(6), f.huberDelta) ||
                   f.huberDelta <= 0) {
                   throw offline::usageError("--fit-loss wants huber:DELTA with DELTA above 0");
               }
           },
           "Huber loss: errors beyond D (junction's unit) count in proportion, not squared, for traces with "
           "glitches")
        ->type_name("huber:D")
        ->group(group);
    app.add_option_function<std::string>(
           "--fit-weight",
           [&f](const std::string& v) {
               if (v != "time" && v != "temperature")
                   throw offline::usageError("--fit-weight wants time or temperature");
               // Set for both words, so an explicit "time" turns weighting by temperature off
               // instead of leaving the flag as it was.
               f.weightByTemperature = v == "temperature";
           },
           "time (default): every pass alike; temperature: passes weighted evenly over the reference's range, so "
           "that idle time does not dominate")
        ->type_name("W")
        ->group(group);
    app.add_option_function<std::string>(
           "--validate",
           [&f](const std::string& v) {
               if (v != "leave-one-session-out") throw offline::usageError("--validate wants leave-one-session-out");
               f.leaveOneSessionOut = true;
           },
           "leave-one-session-out (with --traces): for every session, fit on all the others and judge the "
           "constants on the whole of the one left out; fit.txt and accuracy.json give each session's figures, "
           "their spread, and single-session fits judged on the sessions they did not see")
        ->type_name("leave-one-session-out")
        ->group(group);
    app.add_option_function<std::vector<std::string>>(
           "--fit-bounds",
           [&f](const std::vector<std::string>& values) {
               for (const std::string& v : values) {
                   // The last two fields are the bounds; before them STEP or JUNCTION:STEP.
                   const size_t b = v.rfind(':');
                   // The fields are found from the right. In "CPU:gain:0:1" the colons are b = 10,
                   // a = 8 and j = 3; in "gain:0:1" they are b = 6, a = 4 and j is npos. The tests
                   // for 0 matter, because subtracting 1 from it would wrap around and search the
                   // whole string again.
                   const size_t a = b == std::string::npos || b == 0 ? std::string::npos : v.rfind(':', b - 1);
                   const size_t j = a == std::string::npos || a == 0 ? std::string::npos : v.rfind(':', a - 1);
                   FitBound bound;
                   // The order matters: `a` must be known to exist before the substr calls use it.
                   // The tests on j refuse an empty junction, an empty step as in "CPU::0:1", and
                   // more than three colons. Writing the last test as a negated "less than"
                   // refuses NaN along with equal or swapped bounds.
                   if (a == std::string::npos || a == 0 || j == 0 || j + 1 == a ||
                       (j != std::string::npos && v.find(':') != j) ||
                       !offline::parseReal(std::string_view(v).substr(a + 1, b - a - 1), bound.low) ||
                       !offline::parseReal(std::string_view(v).substr(b + 1), bound.high) ||
                       !(bound.low < bound.high)) {
                       throw offline::usageError("--fit-bounds wants STEP:LOW:HIGH with LOW below HIGH");
                   }
                   // Without a junction in the text the field stays empty, which stands for this
                   // step in every fitted junction.
                   if (j != std::string::npos) bound.junction = v.substr(0, j);
                   bound.step = j == std::string::npos ? v.substr(0, a) : v.substr(j + 1, a - j - 1);
                   f.bounds.push_back(bound);
               }
           },
           "keep every fitted constant of STEP within LOW..HIGH (weights in 0..1, a clamp's bounds apart); "
           "repeatable, one per step; the configured values must lie within. With several --fit, STEP bounds that "
           "step of every fitted junction, J:STEP only junction J's")
        ->take_all()
        ->type_name("[J:]STEP:LOW:HIGH")
        ->group(group);
    app.add_option_function<std::string>(
           "--fit-warmup",
           [&f](const std::string& v) {
               if (v != "keep" && v != "drop") throw offline::usageError("--fit-warmup wants keep or drop");
               // Both words set the flag, so "drop" is stored explicitly too.
               f.keepWarmup = v == "keep";
           },
           "drop (default): the first his_length passes after the start and after every history reset (a gap "
           "of more than 30 s), which still read init_value, are left out of the fit and its figures; keep: "
           "they count")
        ->type_name("W")
        ->group(group);
    // The configured constants count as the first start, so 1 means no perturbed starts at all.
    offline::addWhole(
        app, "--fit-starts", f.starts, 1, 1000, [](const std::string&) { return "--fit-starts wants 1 to 1000"; },
        "solve from the configured constants and from N-1 perturbed ones (anywhere within --fit-bounds, else by "
        "up to each constant's own size), keeping the best; for models with local optima (default 1)")
        ->group(group);
    offline::addWhole(
        app, "--fit-iterations", f.maxIterations, 1, 10000,
        [](const std::string&) { return "--fit-iterations wants 1 to 10000"; }, "most solver iterations (default 100)")
        ->group(group);
}

// Must run after parsing, when the counts are known, and before checkCalibrationSettings, which
// reads the flag. It only ever sets the flag, never clears it.
void noteCalibrationTuning(const CLI::App& app, CalibrationSettings& s) {
    // These names must match the ones registered in addCalibrationOptions, as CLI11 throws for an
    // option it does not know. A new tuning option has to be added here and to the message in
    // checkCalibrationSettings.
    for (const char* name : {"--holdout", "--fit-loss", "--fit-weight", "--fit-iterations", "--validate",
                             "--fit-bounds", "--fit-starts", "--fit-warmup"}) {
        // Counting uses instead of comparing values also notices an option given with its default,
        // such as "--holdout 0.2".
        if (app.count(name) > 0) s.fit.tuned = true;
    }
}

// Stops at the first problem and returns false with its text in `error`. On success it may have
// changed `s`, since the sessions of a manifest are loaded into it.
bool checkCalibrationSettings(CalibrationSettings& s, std::string& error) {
    const FitSettings& f = s.fit;
    // Comes first because the validation rule at the end counts the sessions loaded here. Several
    // sessions need a reference even when nothing is fitted.
    if (!s.manifestPath.empty()) {
        if (s.references.empty()) {
            error = "--traces needs --reference";
            return false;
        }
        if (!readSessionManifest(s.manifestPath, s.sessions, error)) return false;
    }
    // Without a fit the tuning options would have no effect, so they are refused instead of being
    // ignored. A plain comparison with a reference ends here successfully and does not need the
    // solver.
    if (!f.fitting()) {
        if (f.tuned) {
            error =
                "--holdout, --fit-loss, --fit-weight, --fit-iterations, --fit-bounds, --fit-starts, --fit-warmup "
                "and --validate need --fit";
            return false;
        }
        return true;
    }
    // Asked only once a fit is wanted, so a build without the solver can still compare against
    // references.
    if (!fitAvailable()) {
        error = "--fit: this build cannot fit; it was built without Ceres Solver (libceres-dev)";
        return false;
    }
    // Leaving out the sole session would leave nothing to fit on. Two are the minimum: each is
    // then judged on constants fitted to the other.
    if (f.leaveOneSessionOut && s.sessions.size() < 2) {
        error =
            "--validate leave-one-session-out needs --traces with two sessions or more (--holdout judges one trace)";
        return false;
    }
    // Whether the junction exists, and has a --reference, is known once the
    // configuration is built.
    return true;
}

}  // namespace replay
