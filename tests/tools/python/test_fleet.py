"""quon-thermal-fleet on a fleet of 20 short traces, one broken: on the embedded cluster and on a
real scheduler with two worker processes on 127.0.0.1."""

import os
import re
import socket
import subprocess
import sys
import time

import numpy as np
import pandas as pd
import pytest

import quon_thermal as qt
from conftest import EXAMPLE, FLEET, SIM

BROKEN = "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem,battery,skin\n0,1,2,3,4,5,6,7,8\n1000,1,2,3,oops,5,6,7,8\n"
BUDGET = 1.0e6
YEARS = 3


@pytest.fixture(scope="module")
def fleet_dir(tmp_path_factory):
    """19 simulated devices of 72 minutes each and one broken trace, with configurations A and B
    (B counts half as much damage again per cycle)."""
    root = tmp_path_factory.mktemp("fleet")
    subprocess.run([SIM, "--fleet", "19", "--days", "0.05", "--seed", "11", "--out", str(root / "traces"),
                    "--gzip", "--jobs", "2", "--quiet"], check=True)
    (root / "traces" / "broken.csv").write_text(BROKEN)
    with open(root / "traces" / "manifest.csv", "a") as f:
        f.write("broken.csv,dev-broken,light,21.0,Europe/Berlin,2026-03-02T00:00:00\n")
    with open(EXAMPLE) as f:
        text = f.read()
    b = text.replace('<operator112 cal="*" input_nodes="111,-1" input_values="6" output="1"/>',
                     '<operator112 cal="*" input_nodes="111,-1" input_values="9" output="1"/>')
    assert b != text
    (root / "b.xml").write_text(b)
    return root


def run_fleet(fleet_dir, out, *where):
    done = subprocess.run([FLEET, "--traces", str(fleet_dir / "traces" / "manifest.csv"), "--config", f"A={EXAMPLE}",
                           "--config", f"B={fleet_dir / 'b.xml'}", "--out", str(out), "--budget", str(BUDGET),
                           "--years", str(YEARS), *where], capture_output=True, text=True, timeout=500)
    return done


@pytest.fixture(scope="module")
def embedded(fleet_dir):
    out = fleet_dir / "embedded"
    done = run_fleet(fleet_dir, out, "--workers", "3")
    return done, out


def summary_levels(text, config, label):
    """{p50: x, ...} of a labelled line in a configuration's part of summary.txt."""
    part = text.split(f"configuration {config} (", 1)[1].split("\n\n", 1)[0]
    line = next(l for l in part.splitlines() if l.strip().startswith(label))
    return {k: float(v) for k, v in re.findall(r"(p50|p90|p99|max) (\S+)", line)}


def test_embedded_fleet_equals_single_replays(fleet_dir, embedded):
    done, out = embedded
    assert done.returncode == 1, done.stderr  # some traces failed, the rest complete
    assert "failed.csv" in done.stderr
    fleet = pd.read_csv(out / "fleet.csv")
    manifest = pd.read_csv(fleet_dir / "traces" / "manifest.csv")
    assert len(fleet) == 2 * 19 and set(fleet["config"]) == {"A", "B"}
    for config, path in [("A", EXAMPLE), ("B", str(fleet_dir / "b.xml"))]:
        for _, device in manifest[manifest["device"] != "dev-broken"].iterrows():
            single = qt.replay(path, str(fleet_dir / "traces" / device["trace"]), start_wall=device["start"],
                               timezone=device["timezone"])
            row = fleet[(fleet["trace"] == device["trace"]) & (fleet["config"] == config)].iloc[0]
            assert row["damage_total"] == single.summary["damage_total"]
            assert row["cycles"] == single.summary["cycles"]
            assert row["max_tj_cpu"] == single.junctions["tj_cpu"].max()
            assert row["profile"] == device["profile"] and row["timezone"] == device["timezone"]
            assert row["days"] == pytest.approx(0.05)
            assert row["damage_per_day_mean"] == pytest.approx(single.summary["damage"] / 0.05)
            above = (single.junctions["skin"] > 43000).sum() / 60.0
            assert row["minutes_above_skin_43000"] == pytest.approx(above)


def test_the_broken_trace_is_listed_in_failed_csv(fleet_dir, embedded):
    _, out = embedded
    failed = pd.read_csv(out / "failed.csv")
    assert sorted(failed["config"]) == ["A", "B"] and set(failed["trace"]) == {"broken.csv"}
    with pytest.raises(qt.TraceError) as caught:
        qt.replay(EXAMPLE, str(fleet_dir / "traces" / "broken.csv"))
    assert set(failed["reason"]) == {str(caught.value)}
    assert "line 3" in str(caught.value)


def test_summary_percentiles_and_spectrum(embedded):
    _, out = embedded
    fleet = pd.read_csv(out / "fleet.csv")
    text = (out / "summary.txt").read_text()
    for config in ["A", "B"]:
        part = fleet[fleet["config"] == config]
        for label, column in [("damage per day", "damage_per_day_mean"), ("projected life", "years_to_budget")]:
            values = part[column].to_numpy()
            shown = summary_levels(text, config, label)
            expected = {"p50": np.percentile(values, 50), "p90": np.percentile(values, 90),
                        "p99": np.percentile(values, 99), "max": values.max()}
            for k in expected:
                assert shown[k] == pytest.approx(expected[k], rel=1e-5), (config, label, k)
        reach = int((part["years_to_budget"] <= YEARS).sum())
        assert f"reach the budget within {YEARS} years: {reach} of 19" in text
        spectrum = pd.read_csv(out / f"rainflow_{config}.csv")
        assert spectrum["cycles"].sum() == part["cycles"].sum()
    # B's formula counts 1.5 times A's damage for every cycle: the paired difference is half of A's.
    a = fleet[fleet["config"] == "A"].set_index("trace")["damage_per_day_mean"]
    b = fleet[fleet["config"] == "B"].set_index("trace")["damage_per_day_mean"]
    diff = summary_levels("configuration X (" + text.split("paired difference B - A", 1)[1], "X", "damage per day")
    assert diff["p50"] == pytest.approx(np.percentile(b - a.loc[b.index], 50), rel=1e-5)
    assert np.allclose(b - a.loc[b.index], 0.5 * a.loc[b.index], rtol=1e-6)
    assert (out / "fleet.png").stat().st_size > 10000


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_the_same_fleet_on_a_scheduler_and_two_workers(fleet_dir, embedded, tmp_path):
    port = free_port()
    address = f"tcp://127.0.0.1:{port}"
    env = dict(os.environ, PYTHONPATH=os.environ["PYTHONPATH"])
    processes = [subprocess.Popen(["/usr/bin/dask-scheduler", "--host", "127.0.0.1", "--port", str(port),
                                   "--no-dashboard"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        for name in ["w1", "w2"]:
            processes.append(subprocess.Popen(["/usr/bin/dask-worker", address, "--nthreads", "1", "--name", name,
                                               "--no-dashboard", "--local-directory", str(tmp_path / name)],
                                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        from distributed import Client
        with Client(address, timeout="60s") as client:
            client.wait_for_workers(2, timeout=60)
            assert len(client.scheduler_info()["workers"]) == 2
        done = run_fleet(fleet_dir, tmp_path / "cluster", "--scheduler", address)
        assert done.returncode == 1, done.stderr
    finally:
        for p in reversed(processes):
            p.terminate()
        for p in reversed(processes):
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    _, out = embedded
    # Everything but the processor time the replays took.
    timeless = lambda path: pd.read_csv(path).drop(columns="replay_cpu_s")
    pd.testing.assert_frame_equal(timeless(tmp_path / "cluster" / "fleet.csv"), timeless(out / "fleet.csv"))
    pd.testing.assert_frame_equal(pd.read_csv(tmp_path / "cluster" / "failed.csv"), pd.read_csv(out / "failed.csv"))
    assert (tmp_path / "cluster" / "summary.txt").read_text() == (out / "summary.txt").read_text()


def test_usage_errors_exit_2(fleet_dir, tmp_path):
    for args in [[], ["--traces", "x", "--config", "A=x", "--out", str(tmp_path), "--budget", "-1"],
                 ["--traces", "x", "--config", "A=x", "--out", str(tmp_path), "--budget", "1", "--workers", "2",
                  "--scheduler", "tcp://127.0.0.1:1"]]:
        assert subprocess.run([FLEET, *args], capture_output=True).returncode == 2
    done = subprocess.run([FLEET, "--traces", str(tmp_path / "none*.csv"), "--config", f"A={EXAMPLE}", "--out",
                           str(tmp_path / "o"), "--budget", "1"], capture_output=True, text=True)
    assert done.returncode == 3 and "no traces" in done.stderr


def test_traces_by_glob_without_a_manifest(fleet_dir, embedded, tmp_path):
    # No manifest: the device is the file's name, the clock the replay's default, as a single replay has it.
    pattern = str(fleet_dir / "traces" / "dev0000[12].csv.gz")
    done = subprocess.run([FLEET, "--traces", pattern, "--config", EXAMPLE, "--out", str(tmp_path / "o"),
                           "--budget", str(BUDGET), "--workers", "1", "--quiet"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    fleet = pd.read_csv(tmp_path / "o" / "fleet.csv")
    assert fleet["device"].tolist() == ["dev00001", "dev00002"] and set(fleet["config"]) == {"thermal_config"}
    single = qt.replay(EXAMPLE, str(fleet_dir / "traces" / "dev00002.csv.gz"))
    assert fleet["damage_total"].iloc[1] == single.summary["damage_total"]
