"""quon-thermal-record against the stand-in adb on a running simulated handset:
what it records, and what goes wrong on a desk (a vanished zone, a pulled cable,
Ctrl-C, the wrong number of devices, no adb)."""
import gzip
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import time

import pytest

from conftest import SIM_ZONES, SOURCE, THERMAL, adb_env, boot_ms, read_csv, run_tool, tool, wait_for


def rows_in(path):
    try:
        with open(path, encoding="utf-8") as f:
            return max(0, sum(1 for line in f if line.endswith("\n")) - 1)
    except FileNotFoundError:
        return 0


def test_records_every_zone_on_the_phones_clock_while_the_device_changes(sim_factory, tmp_path):
    sim = sim_factory("--tick", "100", "--scenario", "burst")
    # A type that occurs twice, and one that would run a command if it reached a shell.
    with open(sim.zone(6, "type"), "w") as f:
        f.write("gpu\n")
    with open(sim.zone(7, "type"), "w") as f:
        f.write("x$(touch pwned)\n")
    serial = "emu$(touch${IFS}pwned2);'"
    log = tmp_path / "adb.log"
    env = adb_env(sim.root, devices=f"{serial}:device other:device", log=log)
    out = tmp_path / "trace.csv"
    before = boot_ms()
    proc = subprocess.Popen([tool("quon-thermal-record"), "--serial", serial, "--interval", "200",
                             "--duration", "4", "--out", str(out)], env=env, cwd=tmp_path,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wait_for(lambda: rows_in(out) >= 6, 30, "six rows")
    shutil.rmtree(os.path.dirname(sim.zone(4, "temp")))  # ddr vanishes
    removed = boot_ms()
    _, err = proc.communicate(timeout=60)
    after = boot_ms()
    assert proc.returncode == 0, err

    header, rows = read_csv(out)
    assert header == ["time_ms"] + SIM_ZONES[:6] + ["gpu#1", "x$(touch_pwned)"]
    assert not (tmp_path / "pwned").exists() and not (tmp_path / "pwned2").exists()
    calls = [json.loads(line) for line in log.read_text().splitlines()]
    assert all(c[:2] == ["-s", serial] for c in calls if c != ["devices"])
    assert sum(1 for c in calls if c[2:3] == ["shell"]) == 1, "one shell for the whole recording"

    times = [int(r[0]) for r in rows]
    assert all(len(r) == len(header) for r in rows)
    assert before <= times[0] and times[-1] <= after
    assert times == sorted(set(times))
    assert 17 <= len(rows) <= 21 and times[-1] - times[0] < 4000, times
    steps = sorted(b - a for a, b in zip(times, times[1:]))
    assert 150 <= steps[len(steps) // 2] <= 250, steps
    assert len({r[3] for r in rows}) > 3, "cpu-big should change underneath"
    ddr = [(int(r[0]), r[5]) for r in rows]
    assert all(v.isdigit() for t, v in ddr[:6])
    assert all(v == "" for t, v in ddr if t > removed + 100)
    assert all(v.isdigit() for r in rows for v in r[6:])


def test_a_disconnect_keeps_the_rows_so_far_in_a_complete_file(sim_factory, tmp_path):
    sim = sim_factory("--tick", "100")
    out = tmp_path / "trace.csv"
    # Eight zone lines and the end of the list, then five passes.
    env = adb_env(sim.root, disconnect=8 + 1 + 5)
    run = run_tool("quon-thermal-record", ["--interval", "100", "--out", str(out)], env=env)
    assert run.returncode == 3, run.stderr
    assert "device emu-1 went away: the connection ended (adb: error: device offline)" in run.stderr
    assert f"{out} is complete with the 5 rows recorded" in run.stderr
    header, rows = read_csv(out)
    assert len(header) == 9 and len(rows) == 5 and all(len(r) == 9 and all(r) for r in rows)


@pytest.mark.parametrize("sig,name", [(signal.SIGINT, "trace.csv.gz"), (signal.SIGTERM, "trace.csv")])
def test_a_stop_signal_closes_a_complete_file(sim_factory, tmp_path, sig, name):
    sim = sim_factory("--tick", "100")
    out = tmp_path / name
    proc = subprocess.Popen([tool("quon-thermal-record"), "--interval", "100", "--out", str(out)],
                            env=adb_env(sim.root), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # A compressed file is flushed only now and then: wait by time.
    time.sleep(1.5) if name.endswith(".gz") else wait_for(lambda: rows_in(out) >= 5, 30, "five rows")
    proc.send_signal(sig)
    _, err = proc.communicate(timeout=30)
    assert proc.returncode == 0, err
    assert "stopped: " in err
    header, rows = read_csv(out)
    assert len(rows) >= 5 and all(len(r) == len(header) for r in rows)
    if name.endswith(".gz"):
        with gzip.open(out, "rb") as f:
            f.read()  # a cut stream would raise here


def test_on_a_terminal_a_progress_line_shows_time_rows_and_the_hottest_zone(sim_factory, tmp_path):
    sim = sim_factory("--tick", "100")
    master, slave = pty.openpty()
    proc = subprocess.Popen([tool("quon-thermal-record"), "--interval", "100", "--duration", "1.5",
                             "--out", str(tmp_path / "t.csv")], env=adb_env(sim.root), stderr=slave,
                            stdout=subprocess.DEVNULL)
    os.close(slave)
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], 30)
        try:
            chunk = os.read(master, 4096) if ready else b""
        except OSError:
            chunk = b""
        if not chunk:
            break
        seen += chunk
    os.close(master)
    assert proc.wait(timeout=30) == 0
    text = seen.decode("utf-8", "replace")
    assert "\rrecording 00:00:01  " in text and " rows  hottest " in text, text
    assert " °C" in text


@pytest.mark.parametrize("devices,args,message", [
    ("", [], "no device: connect the phone by USB with USB debugging on"),
    ("a:device b:device", [], "several devices are connected (a, b): choose one with --serial"),
    ("a:unauthorized", [], "device a is unauthorized: accept the USB debugging prompt on the phone"),
    ("a:device", ["--serial", "c"], "device c is not connected (adb devices lists: a)"),
    ("a:device b:offline", ["--serial", "b"], "device b is offline"),
    # Ready, but without the thermal class (the tree here is empty; the stand-in maps the path).
    ("a:device", [], "on the device: no "),
])
def test_the_device_must_be_the_one_ready_device_or_named(tmp_path, devices, args, message):
    run = run_tool("quon-thermal-record", args + ["--out", str(tmp_path / "t.csv")],
                   env=adb_env(tmp_path, devices=devices))
    assert run.returncode == 2
    assert message in run.stderr
    assert not (tmp_path / "t.csv").exists()


def test_without_adb_on_path_it_says_so(tmp_path):
    env = dict(os.environ, PATH=str(tmp_path))
    run = run_tool("quon-thermal-record", ["--out", str(tmp_path / "t.csv")], env=env)
    assert run.returncode == 2
    assert "adb is not on PATH" in run.stderr


def test_pull_device_copies_a_tree_the_checker_reads(sim_factory, tmp_path):
    sim = sim_factory()
    pulled = tmp_path / "pulled"
    env = adb_env(sim.root, deny="/proc/thermal_lifespan/reserved")
    run = run_tool("quon-thermal-record", ["--pull-device", str(pulled)], env=env)
    assert run.returncode == 0, run.stderr
    for n, zone_type in enumerate(SIM_ZONES):
        zone = pulled / THERMAL / f"thermal_zone{n}"
        assert (zone / "type").read_text() == zone_type + "\n"
        for k in range(3):
            for kind in ("temp", "type"):
                name = f"trip_point_{k}_{kind}"
                assert (zone / name).read_text() == open(sim.zone(n, name)).read()
        assert not (zone / "temp").exists()
    for path in ["data/vendor/quon_thermal/boot_temperature.csv", "proc/thermal_lifespan/time_spec_info",
                 "vendor/etc/pem/thermal_config.xml"]:
        assert (pulled / path).read_bytes() == open(os.path.join(sim.root, path), "rb").read()
    assert not (pulled / "proc/thermal_lifespan/reserved").exists()
    assert not (pulled / "proc/thermal_lifespan/param").exists()
    assert "not copied: /proc/thermal_lifespan/reserved: adb: error: failed to stat remote object " \
           "'/proc/thermal_lifespan/reserved': Permission denied (root only" in run.stderr

    config = os.path.join(SOURCE, "examples/thermal_config.xml")
    check = run_tool("quon-thermal-replay", ["--check", config, "--zones", str(pulled)])
    assert check.returncode == 0, check.stdout
    os.rename(pulled / THERMAL / "thermal_zone3", pulled / THERMAL / "gone")
    check = run_tool("quon-thermal-replay", ["--check", config, "--zones", str(pulled)])
    assert check.returncode == 1 and "\"gpu\" is not a thermal zone type of the device" in check.stdout
