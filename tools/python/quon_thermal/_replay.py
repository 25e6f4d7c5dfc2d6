"""quon_thermal.replay: the daemon's junction estimation and damage accounting over one trace."""

import datetime
import json
import os
import re
import shutil
import tempfile

import pandas as pd

from . import _native
from ._errors import UsageError, error_for
from ._inputs import config_file, is_xml_text, trace_file

# Options of quon-thermal-replay that replay() takes, by keyword: name -> (flag, kind).
_OPTIONS = {
    "start_wall": ("--start-wall", "stamp"),
    "boot_start": ("--boot-start", "value"),
    "every_row": ("--every-row", "flag"),
    "debug_level": ("--debug-level", "value"),
    "full_log": ("--full-log", "flag"),
    "references": ("--reference", "pairs"),
    "fit": ("--fit", "list"),
    "holdout": ("--holdout", "value"),
    "fit_loss": ("--fit-loss", "value"),
    "fit_weight": ("--fit-weight", "value"),
    "fit_iterations": ("--fit-iterations", "value"),
}

_CYCLE_TYPES = {"counted_s": "float64", "start_s": "int64", "turn_s": "int64", "end_s": "int64",
                "start_temp": "int64", "turn_temp": "int64", "range": "int64", "upper_temp": "int64",
                "interval_s": "int64", "damage": "float64", "total_damage": "float64"}
_BLOCK_TYPES = {"date": "object", "block": "int64", "start": "object", "damage": "float64", "no_data": "bool"}


class ReplayResult:
    """What one replay produced, the numbers of quon-thermal-replay's files for the same input.

    junctions  one row per pass: ``time_ms`` (int64), then every real input after substitution,
               every selector and every junction (float64), as in junctions.csv
    cycles     every closed cycle, as in cycles.csv: times in seconds of trace time, temperatures
               in millidegrees, the cycle's damage and the running total
    blocks     each day's 576 blocks of 2.5 minutes as sent to the driver (blocks.csv): ``date``,
               ``block``, ``start``, ``damage`` (float64), ``no_data`` (bool)
    summary    a dict: ``rows``, ``passes``, ``period_ms``, ``cycles``, ``damage_total`` (as
               summary.txt prints it), ``damage`` (full precision), ``damage_by_day``
               ({date: damage}), ``substitutions``, ``models``, ``first_ms``, ``last_ms``,
               ``warnings``, ``cpu_s`` (processor time of the replay's process) and ``text``
               (summary.txt itself)
    accuracy   accuracy.json as a dict when references were given, else None
    out        the output directory when one was asked for, else None
    """

    def __init__(self, junctions, cycles, blocks, summary, accuracy=None, out=None):
        self.junctions = junctions
        self.cycles = cycles
        self.blocks = blocks
        self.summary = summary
        self.accuracy = accuracy
        self.out = out

    def __repr__(self):
        s = self.summary
        return (f"<ReplayResult {s['rows']} rows, {s['passes']} passes, {s['cycles']} cycles, "
                f"damage {s['damage_total']:.6f}>")


def _stamp(value):
    if isinstance(value, (datetime.datetime, pd.Timestamp)):
        return value.strftime("%Y-%m-%dT%H:%M:%S")
    return str(value)


def command_line(config_path, trace_path, out_dir, plot=False, **options):
    """quon-thermal-replay's arguments for replay()'s options (also for the record of a fleet)."""
    args = ["--config", config_path, "--trace", trace_path, "--out", out_dir, "--quiet"]
    if not plot:
        args.append("--no-plot")
    for name, value in options.items():
        if name not in _OPTIONS:
            raise TypeError(f"replay() got an unexpected keyword argument '{name}'")
        if value is None or value is False:
            continue
        flag, kind = _OPTIONS[name]
        if kind == "flag":
            args.append(flag)
        elif kind == "stamp":
            args += [flag, _stamp(value)]
        elif kind == "pairs":
            pairs = value.items() if isinstance(value, dict) else [tuple(str(v).split("=", 1)) for v in (
                [value] if isinstance(value, str) else value)]
            for pair in pairs:
                if len(pair) != 2:
                    raise UsageError(f"--reference {pair[0]}: wants J=COLUMN")
                args += [flag, f"{pair[0]}={pair[1]}"]
        elif kind == "list":
            for item in [value] if isinstance(value, str) else value:
                args += [flag, str(item)]
        else:
            args += [flag, str(value)]
    return args


def _summary_number(text, label, cast):
    found = re.search(r"^" + re.escape(label) + r": (\S+)", text, re.MULTILINE)
    return cast(found.group(1)) if found else None


def _read_summary(out_dir, totals, warnings):
    with open(os.path.join(out_dir, "summary.txt"), encoding="utf-8") as f:
        text = f.read()
    summary = {
        "rows": totals["rows"],
        "first_ms": totals["first_ms"],
        "last_ms": totals["last_ms"],
        "passes": totals["passes"],
        "period_ms": totals["period_ms"],
        "cycles": totals["cycles"],
        "damage_total": _summary_number(text, "damage total", float),
        "damage": totals["damage"],
        "damage_by_day": dict(totals["damage_by_day"]),
        "substitutions": _summary_number(text, "substitutions", int),
        "lifespan_enabled": totals["lifespan_enabled"],
        "lifespan_sensor": totals["lifespan_sensor"],
        "models": {m["selector"]: list(m["passes"]) for m in totals["models"]},
        "warnings": [w for w in warnings.splitlines() if w],
        "cpu_s": totals.get("cpu_s"),
        "text": text,
    }
    return summary


def read_outputs(out_dir, totals_json="", warnings=""):
    """The ReplayResult of a replay's output directory (junctions.csv, cycles.csv, blocks.csv, summary.txt)."""
    junctions = pd.read_csv(os.path.join(out_dir, "junctions.csv"), float_precision="round_trip")
    types = {c: "float64" for c in junctions.columns}
    types["time_ms"] = "int64"
    junctions = junctions.astype(types)
    cycles = pd.read_csv(os.path.join(out_dir, "cycles.csv"), dtype=_CYCLE_TYPES, float_precision="round_trip")
    blocks = pd.read_csv(os.path.join(out_dir, "blocks.csv"), float_precision="round_trip",
                         dtype={"date": str, "start": str})
    blocks = blocks.astype({"block": "int64", "damage": "float64"})
    blocks["no_data"] = blocks["no_data"].astype(int).astype(bool)
    summary = _read_summary(out_dir, json.loads(totals_json), warnings) if totals_json else None
    accuracy = None
    accuracy_path = os.path.join(out_dir, "accuracy.json")
    if os.path.exists(accuracy_path):
        with open(accuracy_path, encoding="utf-8") as f:
            accuracy = json.load(f)
    return ReplayResult(junctions, cycles, blocks, summary, accuracy)


def replay(config, trace, *, out=None, plot=False, timezone=None, **options):
    """Replays ``trace`` through the daemon's junction estimation and damage accounting, built from
    ``config`` exactly as the daemon builds them; returns a :class:`ReplayResult`.

    config    a path to thermal_config.xml, or the XML text itself
    trace     a path to a CSV trace (``time_ms`` then one column per zone type, millidegrees),
              plain or gzip'd, or a pandas DataFrame with a ``time_ms`` column and zone columns
    out       keep quon-thermal-replay's files in this directory (default: a temporary one,
              removed); ``plot=True`` also draws replay.png there
    timezone  the zone of the wall clock (TZ, e.g. "Europe/Berlin"); default the process's
    options   as quon-thermal-replay's: ``start_wall`` ("YYYY-MM-DDTHH:MM:SS" or a datetime, local),
              ``boot_start`` (ms), ``every_row``, ``debug_level``, ``full_log``, ``references``
              ({junction: column} or ["J=COLUMN"]), ``fit``, ``holdout``, ``fit_loss``,
              ``fit_weight``, ``fit_iterations``

    Each replay runs in a child process of its own (the daemon's managers are process-wide
    singletons, built once per process), so any number of replays may follow one another or
    run in threads; the interpreter's lock is released while it runs. A trace or configuration
    the command would reject raises TraceError or ConfigError with the command's message (the
    row and the reason, the configuration's lines); a bad option raises UsageError.
    """
    if plot and out is None:
        raise UsageError("plot=True wants an out directory for replay.png")
    with _ReplayRun(config, trace, out, plot, timezone, options) as run:
        result = read_outputs(run.out_dir, run.totals, run.warnings)
        result.out = run.out_dir if out is not None else None
        return result


class _ReplayRun:
    """One replay's files, in ``out`` or in a temporary directory removed on leaving the block.
    For callers that read only part of the outputs (a fleet's worker)."""

    def __init__(self, config, trace, out=None, plot=False, timezone=None, options=None, stats=None):
        self.work = tempfile.mkdtemp(prefix="quon-replay-")
        try:
            config_path = config_file(config, self.work)
            trace_path = trace_file(trace, self.work)
            self.out_dir = os.fspath(out) if out is not None else os.path.join(self.work, "out")
            args = command_line(config_path, trace_path, self.out_dir, plot=plot, **(options or {}))
            request = json.dumps(stats) if stats is not None else ""
            status, message, self.warnings, self.totals = _native.replay_child(args, timezone or "", request)
            if status != 0:
                if is_xml_text(config):
                    message = message.replace(config_path, "<configuration text>")
                raise error_for(status, message.rstrip("\n"))
        except BaseException:
            shutil.rmtree(self.work, ignore_errors=True)
            raise

    def summary(self):
        return _read_summary(self.out_dir, json.loads(self.totals), self.warnings)

    def stats(self):
        """The answer to the ``stats`` request: column maxima, passes above targets, the spectrum."""
        return json.loads(self.totals).get("stats")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.work, ignore_errors=True)
        return False
