"""The fleet benchmark of make bench: a generated fleet replayed on the embedded Dask cluster.

Reports the generator's rows per second, one replay's rows per second (the fleet's unit of work,
quon_thermal's replay of one trace in one process, and quon-thermal-replay's own), the fleet's rows
per second, and the parallel efficiency: fleet rows/s / (one replay's rows/s x workers).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--devices", type=int, default=240)
    p.add_argument("--days", type=float, default=1.0)
    p.add_argument("--workers", type=int, default=os.cpu_count())
    p.add_argument("--jobs", type=int, default=os.cpu_count())
    args = p.parse_args()
    build = os.path.abspath(args.build)
    sys.path.insert(0, os.path.join(build, "python"))
    from quon_thermal._fleet_work import describe_config, replay_task

    root = os.path.join(build, "fleet-bench")
    shutil.rmtree(root, ignore_errors=True)
    traces = os.path.join(root, "traces")
    config = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "thermal_config.xml")
    sim = os.path.join(build, "quon-thermal-sim")

    # The generator on one core, then on --jobs.
    line = subprocess.run([sim, "--fleet", "4", "--days", str(args.days), "--out", os.path.join(root, "one"), "--gzip",
                           "--jobs", "1"], check=True, capture_output=True, text=True).stdout
    generator_one = float(re.search(r"\(([\d.]+) rows/s\)", line).group(1))
    line = subprocess.run([sim, "--fleet", str(args.devices), "--days", str(args.days), "--out", traces, "--gzip",
                           "--jobs", str(args.jobs)], check=True, capture_output=True, text=True).stdout
    generator_all = float(re.search(r"\(([\d.]+) rows/s\)", line).group(1))

    # One replay, the fleet's way and the command line's, best of three on the first traces.
    import pandas as pd
    manifest = pd.read_csv(os.path.join(traces, "manifest.csv"), dtype=str, keep_default_na=False)
    with open(config) as f:
        text = f.read()
    described = describe_config(text)
    best_task, best_cli, rows, task_cpu = None, None, 0, None
    for _, device in manifest.head(3).iterrows():
        path = os.path.join(traces, device["trace"])
        task = {"trace": path, "row": device.to_dict(), "config": "A", "config_text": text, "described": described,
                "budget": 1e6, "years": 3}
        started = time.perf_counter()
        row, _, reason = replay_task(task)
        elapsed = time.perf_counter() - started
        assert reason is None, reason
        rows = row["rows"]
        if best_task is None or elapsed < best_task:
            best_task, task_cpu = elapsed, row["replay_cpu_s"]
        started = time.perf_counter()
        subprocess.run([os.path.join(build, "quon-thermal-replay"), "--config", config, "--trace", path, "--out",
                        os.path.join(root, "cli"), "--quiet", "--no-plot", "--start-wall", device["start"]],
                       check=True, env=dict(os.environ, TZ=device["timezone"]))
        elapsed = time.perf_counter() - started
        best_cli = elapsed if best_cli is None else min(best_cli, elapsed)
    one_replay = rows / best_task
    one_cli = rows / best_cli

    line = subprocess.run([os.path.join(build, "quon-thermal-fleet"), "--traces", traces, "--config", f"A={config}",
                           "--out", os.path.join(root, "out"), "--budget", "1e6", "--workers", str(args.workers)],
                          check=True, capture_output=True, text=True).stdout
    found = re.search(r"(\d+) rows in ([\d.]+) s \((\d+) rows/s, replays' processor time ([\d.]+) s\)", line)
    fleet_rows, fleet_seconds, fleet_rate = int(found.group(1)), float(found.group(2)), float(found.group(3))
    fleet_cpu = float(found.group(4))
    efficiency = fleet_rate / (one_replay * args.workers)
    print(f"fleet: {args.devices} devices x {args.days:g} days = {args.devices * args.days:g} device-days, "
          f"{fleet_rows} rows")
    print(f"fleet: generator {generator_one:.0f} rows/s on one core, {generator_all:.0f} rows/s on {args.jobs} jobs")
    print(f"fleet: one replay {one_replay:.0f} rows/s (quon_thermal, one trace in one process; "
          f"quon-thermal-replay alone {one_cli:.0f} rows/s); its process used {task_cpu / best_task:.2f} cores "
          f"({task_cpu:.3f} processor s in {best_task:.3f} s)")
    print(f"fleet: {args.workers} workers {fleet_rate:.0f} rows/s in {fleet_seconds:.1f} s (from the first task, the cluster up); "
          f"parallel efficiency {efficiency:.2f} (fleet rows/s / (one replay's rows/s x {args.workers}))")
    print(f"fleet: replays' processor time {fleet_cpu:.1f} s = {fleet_cpu / fleet_seconds:.1f} cores busy on average "
          f"(one replay alone: {rows / task_cpu:.0f} rows per processor second, in the fleet "
          f"{fleet_rows / fleet_cpu:.0f})")
    print(f"fleet: per core {fleet_rate / args.workers:.0f} rows/s = {fleet_rate / args.workers / 86400:.2f} "
          f"device-days per core-second")


if __name__ == "__main__":
    main()
