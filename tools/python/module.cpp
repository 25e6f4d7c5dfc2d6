// quon_thermal._native: the replay engine and the configuration checker for
// the pure-Python layer (quon_thermal/*.py), which shapes what they return.
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tools/config/check/zone_types.h"
#include "tools/config/config_check.h"
#include "tools/python/replay_child.h"

namespace py = pybind11;

namespace {

// The package folder, where the replay helpers are, resolved at import (a
// relative module path would not survive a later chdir).
std::string& helperDir() {
    // A function-local static: the module's initialisation fills it and replayChild reads it on
    // later calls.
    static std::string path;
    return path;
}

// Polled by runReplayChild, which runs without the interpreter's lock, so the lock is taken again
// here. PyErr_CheckSignals runs the pending Python handlers; a nonzero result means one of them
// raised, and that exception stays set for replayChild to throw.
bool pythonInterrupted() {
    py::gil_scoped_acquire gil;
    return PyErr_CheckSignals() != 0;
}

py::tuple replayChild(const std::vector<std::string>& args, const std::string& timezone,
                      const std::string& statsRequest) {
    pyquon::ChildOutcome outcome;
    {
        // The arguments are already C++ strings, so nothing in this block touches a Python object
        // and other Python threads can run while the child does.
        py::gil_scoped_release released;
        const std::string helper = helperDir() + pyquon::replayHelperName(args);
        outcome = pyquon::runReplayChild(helper, args, timezone, statsRequest, pythonInterrupted);
    }
    // An exception left by pythonInterrupted wins over the outcome, which would otherwise report
    // only the killed child. The lock is held again here, as reading the error state requires.
    if (PyErr_Occurred() != nullptr) throw py::error_already_set();
    return py::make_tuple(outcome.status, outcome.message, outcome.warnings, outcome.totalsJson);
}

py::tuple check(const std::string& config, bool isText, py::object zones) {
    replay::check::DeviceZones device;
    // Stays null when `zones` is None, which tells the checker that no zones were given; otherwise
    // it points at the local `device`, which outlives the call below.
    const replay::check::DeviceZones* zonesUsed = nullptr;
    if (py::isinstance<py::str>(zones)) {
        std::string error;
        if (!replay::check::readDeviceZones(zones.cast<std::string>(), device, error)) {
            throw py::value_error("zones " + error);
        }
        zonesUsed = &device;
    } else if (!zones.is_none()) {
        // A list of zone types, as a file of names gives them: no trip points known.
        device.types = zones.cast<std::vector<std::string>>();
        zonesUsed = &device;
    }
    replay::CheckOutcome outcome;
    {
        py::gil_scoped_release released;
        outcome = isText ? replay::checkConfigurationText(config, zonesUsed)
                         : replay::checkConfigurationFile(config, zonesUsed);
    }
    // Python objects are built only after the block above has ended, because creating them needs
    // the lock.
    py::list findings;
    for (const replay::check::Finding& f : outcome.findings) {
        findings.append(py::make_tuple(f.line, f.severity == replay::check::Severity::Error ? "error" : "warning",
                                       f.category, f.message));
    }
    return py::make_tuple(outcome.status, findings);
}

}  // namespace

PYBIND11_MODULE(_native, m) {
    // Runs at import, before any replay_child call can read the folder.
    helperDir() = pyquon::replayHelperDir();
    m.doc() = "The replay engine and the configuration checker of quon-thermal; use the quon_thermal package.";
    m.def("replay_child", &replayChild, py::arg("args"), py::arg("timezone"), py::arg("stats") = "",
          "Runs quon-thermal-replay's replay for its command line `args` in a child process; returns "
          "(status, message, warnings, totals as JSON). `stats`: a JSON request of column maxima, passes "
          "above targets and a load spectrum, answered in the totals' \"stats\".");
    m.def("check", &check, py::arg("config"), py::arg("is_text"), py::arg("zones"),
          "The checker's (status, [(line, severity, category, message)]) for a file or XML text.");
}
