"""quon_thermal: the thermal daemon's replay engine and configuration checker, from Python.

    import quon_thermal as qt
    run = qt.replay("examples/thermal_config.xml", "trace.csv.gz", start_wall="2026-03-02T00:00:00")
    run.junctions.plot(x="time_ms", y=["cpu-big", "tj_cpu"])
    qt.rainflow(run.junctions["tj_cpu"], run.junctions["time_ms"] / 1000)

replay() runs one trace (each in a process of its own); check() lints a configuration;
rainflow() and rainflow_matrix() count cycles of any series as the daemon does; the module
quon_thermal.fleet replays fleets of traces on Dask (quon-thermal-fleet).
"""

from ._check import Finding, check
from ._errors import (ConfigError, FitRejected, OutputError, ReplayCrashed, ReplayError, TraceError,
                      UsageError)
from ._rainflow import rainflow, rainflow_matrix
from ._replay import ReplayResult, read_outputs, replay

__all__ = ["replay", "ReplayResult", "read_outputs", "check", "Finding", "rainflow", "rainflow_matrix",
           "ReplayError", "TraceError", "ConfigError", "OutputError", "UsageError", "FitRejected",
           "ReplayCrashed"]
