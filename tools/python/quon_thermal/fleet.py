"""quon-thermal-fleet: replays a fleet of traces under one or more configurations on Dask.

python3 -m quon_thermal.fleet --traces MANIFEST.csv|DIR|GLOB --config NAME=FILE [--config ...]
    --out DIR --budget DAMAGE [--years N] [--workers N | --scheduler ADDRESS]
"""

import argparse
import glob
import math
import os
import sys
import time

import numpy as np
import pandas as pd

from ._fleet_report import draw, spectrum_frame, summary_text
from ._fleet_work import MEAN_EDGES, RANGE_EDGES, describe_config, replay_task

MANIFEST_COLUMNS = ["trace", "device", "profile", "ambient_c", "timezone", "start"]
EXIT_DONE, EXIT_SOME_FAILED, EXIT_USAGE, EXIT_NOTHING = 0, 1, 2, 3

EPILOG = """outputs in --out:
  fleet.csv        one row per trace and configuration: the manifest's columns, config,
                   damage_total and cycles as quon-thermal-replay's summary gives them (replayed
                   with the manifest's start and timezone), rows, days, lifetime_damage (mean
                   damage per day over --years), damage_per_day_mean, damage_per_day_max,
                   years_to_budget, max_<junction>, minutes_above_<zone>_<target> for each boot
                   trip target, substitutions, replay_cpu_s (processor seconds of the replay)
  summary.txt      per configuration: p50, p90, p99 and max of damage per day and of projected
                   life, the share of devices reaching --budget within --years, the same per usage
                   profile; with two or more configurations the paired per-device differences
                   against the first
  rainflow_<config>.csv  the fleet's closed cycles summed into range x mean bins (millidegrees)
  fleet.png        damage per day, projected life, the load spectrum as a heat map
  failed.csv       trace, config, reason (the replay's row and message) of every replay that failed

--traces: a manifest (columns trace, device, profile, ambient_c, timezone, start; trace relative
to the manifest or absolute; quon-thermal-sim --fleet writes one), a directory (its manifest.csv,
else its *.csv and *.csv.gz files) or a glob pattern. With --scheduler the traces must be on
storage every worker reads, at the same path, and the workers need this package on their path
(PYTHONPATH=build/python dask-worker ADDRESS --nthreads 1).

exit status: 0 every replay done; 1 some replays failed (listed in failed.csv, everything else
complete); 2 bad command line; 3 nothing could run (no traces, a configuration that cannot be
read, no cluster, outputs that cannot be written)."""


def parse_args(argv):
    p = argparse.ArgumentParser(prog="quon-thermal-fleet", epilog=EPILOG,
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                description="Replays a fleet of traces through the daemon's junction estimation "
                                            "and damage accounting on Dask, and reports the fleet's wear.")
    p.add_argument("--traces", required=True, metavar="MANIFEST.csv|DIR|GLOB", help="the traces to replay")
    p.add_argument("--config", required=True, action="append", metavar="NAME=FILE",
                   help="a configuration (repeat for A/B comparisons; NAME defaults to the file's name)")
    p.add_argument("--out", required=True, metavar="DIR", help="output directory (created when missing)")
    p.add_argument("--budget", required=True, type=float, metavar="DAMAGE",
                   help="the wear budget of a device's life, in the damage unit")
    p.add_argument("--years", type=float, default=3.0, metavar="N", help="the intended life in years (default 3)")
    where = p.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, metavar="N",
                       help="worker processes of the embedded cluster, one thread each (default: one per core)")
    where.add_argument("--scheduler", metavar="ADDRESS", help="run on this Dask scheduler instead (tcp://HOST:PORT)")
    p.add_argument("--memory-limit", default="2GiB", metavar="BYTES",
                   help="memory per embedded worker before Dask restarts it (default 2GiB; one trace at a time)")
    p.add_argument("--quiet", action="store_true", help="no progress bar and no closing line")
    args = p.parse_args(argv)
    if args.budget <= 0 or not math.isfinite(args.budget):
        p.error("--budget wants a positive damage")
    if args.years <= 0 or not math.isfinite(args.years):
        p.error("--years wants a positive number of years")
    if args.workers is not None and args.workers < 1:
        p.error("--workers wants 1 or more")
    configs = []
    for item in args.config:
        name, sep, path = item.partition("=")
        if not sep:
            name, path = os.path.splitext(os.path.basename(item))[0], item
        if not name or not path or not name.replace("-", "").replace("_", "").replace(".", "").isalnum():
            p.error(f"--config {item}: wants NAME=FILE, NAME of letters, digits, '-', '_' and '.'")
        if name in [c[0] for c in configs]:
            p.error(f"--config {item}: the name {name} is given twice")
        configs.append((name, path))
    args.configs = configs
    return args


def load_traces(source):
    """The fleet's traces as a frame: MANIFEST_COLUMNS plus ``path`` (absolute)."""
    if os.path.isdir(source) and os.path.exists(os.path.join(source, "manifest.csv")):
        source = os.path.join(source, "manifest.csv")
    if os.path.isfile(source) and source.endswith(".csv") and not _looks_like_trace(source):
        frame = pd.read_csv(source, dtype=str, keep_default_na=False)
        if "trace" not in frame.columns:
            raise ValueError(f"{source}: a manifest needs a trace column")
        base = os.path.dirname(os.path.abspath(source))
        frame["path"] = [t if os.path.isabs(t) else os.path.join(base, t) for t in frame["trace"]]
    else:
        if os.path.isdir(source):
            files = glob.glob(os.path.join(source, "*.csv")) + glob.glob(os.path.join(source, "*.csv.gz"))
        else:
            files = glob.glob(source)
        files = sorted(f for f in files if os.path.isfile(f))
        frame = pd.DataFrame({"trace": files, "path": [os.path.abspath(f) for f in files]})
    for column in MANIFEST_COLUMNS:
        if column not in frame.columns:
            frame[column] = ""
    blank = frame["device"] == ""
    frame.loc[blank, "device"] = [os.path.basename(t).split(".")[0] for t in frame.loc[blank, "trace"]]
    return frame


def _looks_like_trace(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.readline().strip().startswith("time_ms,")


class Progress:
    def __init__(self, total, shown):
        self.total, self.done, self.shown, self.start = total, 0, shown, time.monotonic()

    def step(self):
        self.done += 1
        if self.shown:
            width = 40
            filled = width * self.done // max(1, self.total)
            rate = self.done / max(1e-9, time.monotonic() - self.start)
            sys.stderr.write(f"\r[{'#' * filled}{' ' * (width - filled)}] {self.done}/{self.total} replays "
                             f"({rate:.1f}/s)")
            sys.stderr.flush()

    def finish(self):
        if self.shown:
            sys.stderr.write("\n")


def _client(args):
    import dask
    from distributed import Client, LocalCluster

    # A trace whose replay kills its worker is tried on one more, then reported (KilledWorker).
    dask.config.set({"distributed.scheduler.allowed-failures": 1})
    if args.scheduler:
        return Client(args.scheduler, timeout="30s"), None
    import logging
    workers = args.workers or os.cpu_count() or 1
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           memory_limit=args.memory_limit, dashboard_address=None, silence_logs=logging.ERROR)
    return Client(cluster), cluster


def run_fleet(tasks, client, progress, window):
    """Submits ``tasks`` a window at a time (the client holds the results' rows only); yields
    (task, row, spectrum, reason) as replays finish."""
    from distributed import as_completed

    pending = iter(tasks)
    futures = {}

    def submit(task):
        future = client.submit(replay_task, task, pure=False, retries=0)
        futures[future] = task
        return future

    queue = as_completed([submit(t) for _, t in zip(range(window), pending)])
    for future in queue:
        task = futures.pop(future)
        try:
            row, counts, reason = future.result()
        except Exception as error:  # a worker that died twice (KilledWorker) or a fault of the task
            row, counts = dict(task["row"], config=task["config"]), None
            reason = f"{type(error).__name__}: {error}"
        future.release()
        progress.step()
        yield task, row, counts, reason
        following = next(pending, None)
        if following is not None:
            queue.add(submit(following))


def _warm_up():
    import quon_thermal._fleet_work  # noqa: F401


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        traces = load_traces(args.traces)
    except (OSError, ValueError) as error:
        print(f"quon-thermal-fleet: {error}", file=sys.stderr)
        return EXIT_NOTHING
    if traces.empty:
        print(f"quon-thermal-fleet: no traces in {args.traces}", file=sys.stderr)
        return EXIT_NOTHING
    configs = []
    for name, path in args.configs:
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
            described = describe_config(text)
        except (OSError, UnicodeDecodeError) as error:
            print(f"quon-thermal-fleet: --config {name}={path}: {error}", file=sys.stderr)
            return EXIT_NOTHING
        except Exception as error:  # not XML: every replay would say so
            print(f"quon-thermal-fleet: --config {name}={path}: not XML: {error}", file=sys.stderr)
            return EXIT_NOTHING
        configs.append((name, path, text, described))
    try:
        os.makedirs(args.out, exist_ok=True)
    except OSError as error:
        print(f"quon-thermal-fleet: --out {args.out}: {error}", file=sys.stderr)
        return EXIT_NOTHING

    manifest_rows = traces[MANIFEST_COLUMNS].to_dict("records")
    tasks = [{"trace": path, "row": row, "config": name, "config_text": text, "described": described,
              "budget": args.budget, "years": args.years}
             for row, path in zip(manifest_rows, traces["path"]) for name, _, text, described in configs]
    try:
        client, cluster = _client(args)
    except Exception as error:
        print(f"quon-thermal-fleet: no Dask cluster: {error}", file=sys.stderr)
        return EXIT_NOTHING
    try:
        # Workers import the package before the clock starts: the figures are the replays'.
        client.run(_warm_up)
    except Exception:
        pass
    started = time.monotonic()
    rows, failed = [], []
    spectra = {name: np.zeros(0) for name, *_ in configs}
    replayed_rows, cpu_seconds = 0, 0.0
    progress = Progress(len(tasks), sys.stderr.isatty() and not args.quiet)
    try:
        workers = max(1, len(client.scheduler_info().get("workers", {})))
        for task, row, counts, reason in run_fleet(tasks, client, progress, window=4 * workers):
            if reason is not None:
                failed.append({"trace": row["trace"], "config": task["config"], "reason": reason})
                continue
            rows.append(row)
            replayed_rows += int(row.get("rows", 0))
            cpu_seconds += float(row.get("replay_cpu_s") or 0.0)
            name = task["config"]
            spectra[name] = counts if spectra[name].size == 0 else spectra[name] + counts
    finally:
        progress.finish()
        client.close()
        if cluster is not None:
            cluster.close()
    seconds = time.monotonic() - started

    order = {name: i for i, (name, *_) in enumerate(configs)}
    fleet = pd.DataFrame(rows)
    if len(fleet):
        fleet["_order"] = fleet["config"].map(order)
        fleet = fleet.sort_values(["trace", "_order"], kind="stable").drop(columns="_order")
    else:
        fleet = pd.DataFrame(columns=MANIFEST_COLUMNS + ["config"])
    fleet = fleet[["trace", "device", "config"] + [c for c in fleet.columns if c not in ("trace", "device", "config")]]
    try:
        fleet.to_csv(os.path.join(args.out, "fleet.csv"), index=False)
        # In the order of the traces and configurations, whatever order the replays ended in.
        failed.sort(key=lambda f: (str(f["trace"]), order[f["config"]]))
        pd.DataFrame(failed, columns=["trace", "config", "reason"]).to_csv(os.path.join(args.out, "failed.csv"),
                                                                         index=False)
        pairs = [(name, path) for name, path, *_ in configs]
        with open(os.path.join(args.out, "summary.txt"), "w", encoding="utf-8") as f:
            f.write(summary_text(fleet, pairs, args.budget, args.years, len(failed)) + "\n")
        shape = (len(RANGE_EDGES) - 1, len(MEAN_EDGES) - 1)
        for name in spectra:
            counts = spectra[name] if spectra[name].size else np.zeros(shape, dtype="int64")
            spectra[name] = counts
            spectrum_frame(counts).to_csv(os.path.join(args.out, f"rainflow_{name}.csv"), index=False)
        draw(os.path.join(args.out, "fleet.png"), fleet, pairs, spectra, args.years)
    except OSError as error:
        print(f"quon-thermal-fleet: cannot write the outputs: {error}", file=sys.stderr)
        return EXIT_NOTHING
    if not args.quiet:
        rate = replayed_rows / seconds if seconds > 0 else 0.0
        print(f"quon-thermal-fleet: {len(rows)} replays done, {len(failed)} failed; {replayed_rows} rows in "
              f"{seconds:.1f} s ({rate:.0f} rows/s, replays' processor time {cpu_seconds:.1f} s); "
              f"see {args.out}/summary.txt")
    if failed:
        print(f"quon-thermal-fleet: {len(failed)} replays failed, listed in {args.out}/failed.csv", file=sys.stderr)
        return EXIT_SOME_FAILED
    return EXIT_DONE


if __name__ == "__main__":
    sys.exit(main())
