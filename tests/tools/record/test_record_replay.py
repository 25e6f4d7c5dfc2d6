"""A trace recorded over (stand-in) adb from a simulated handset, while the
real daemon ran on it, replays to the junctions the daemon computed at the
same moments: wherever the recording's sampling saw what the daemon read.

The simulator moves its zones every 2 s, the daemon passes every second, the
recorder samples every 100 ms. A pass can disagree only where a zone changed
within a sample of the pass's moment; every other pass must agree exactly."""
import os
import re
import signal
import subprocess

from conftest import SOURCE, adb_env, native, read_csv, run_tool, tool, wait_for

ZONES = ["cpu-little", "cpu-mid", "cpu-big", "gpu", "ddr", "modem", "skin"]
# The zones each junction of the example configuration reads (tj_cpu and
# tj_cpu_model through the model vote over the CPU-GPU spread).
JUNCTION_ZONES = {
    "tj_cpu": ["cpu-little", "cpu-mid", "cpu-big", "gpu"],
    "tj_gpu": ["gpu", "ddr"],
    "tj_modem": ["modem", "skin"],
    "tj_cpu_model": ["cpu-little", "cpu-mid", "cpu-big", "gpu"],
}
PASSES = 20
SAMPLE_MS = 100
# The deepest history the example configuration reads (cpu-big and modem 2 passes ago).
HISTORY = 2


def live_passes(log):
    """Per pass of the daemon's log (debug level 1): its boot-time moment, the
    value of each zone after substitution, each junction."""
    passes = []
    for line in log.splitlines():
        m = re.search(r"curTime:(\d+) ", line)
        if m:
            passes.append({"time": int(m.group(1)), "zones": {}, "junctions": {}})
            continue
        if not passes:
            continue
        m = re.search(r"update realSensor:(\S+) to (\S+)", line)
        if m:
            passes[-1]["zones"][m.group(1)] = float(m.group(2))
        m = re.search(r"update junctionTemp:(\S+) to ([^,]+), write to node", line)
        if m:
            passes[-1]["junctions"][m.group(1)] = float(m.group(2))
    return [p for p in passes if len(p["junctions"]) == len(JUNCTION_ZONES)]


def changes_near(times, rows, column, moment_a, moment_b):
    """Whether the trace's column changes within a sample of [a, b]."""
    low, high = min(moment_a, moment_b) - SAMPLE_MS, max(moment_a, moment_b) + SAMPLE_MS
    values = {rows[i][column] for i, t in enumerate(times) if low <= t <= high}
    return len(values) > 1


def test_a_recorded_trace_replays_to_the_daemons_junctions(sim_factory, tmp_path):
    # The example, but the skin's tolerance below the pass period: at the period
    # itself, whether a pass rereads it would depend on the daemon's timing.
    config = tmp_path / "thermal_config.xml"
    example = open(os.path.join(SOURCE, "examples/thermal_config.xml"), encoding="utf-8").read()
    assert example.count('tolerance="1000"') == 1
    config.write_text(example.replace('tolerance="1000"', 'tolerance="500"'))
    sim = sim_factory("--tick", "2000", "--scenario", "burst", "--debug-level", "1", "--boot-delay", "500",
                      "--config", str(config))
    out = tmp_path / "trace.csv"
    recorder = subprocess.Popen([tool("quon-thermal-record"), "--interval", str(SAMPLE_MS), "--out", str(out)],
                                env=adb_env(sim.root), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    daemon = None
    log_path = tmp_path / "daemon.log"
    try:
        wait_for(lambda: out.exists() and len(out.read_text().splitlines()) > 3, 30, "the first rows")
        env = dict(os.environ, QUON_THERMAL_ROOT=sim.root, QUON_THERMAL_PROPERTIES=os.path.join(sim.root, "sim/properties"),
                   QUON_THERMAL_LOG_FILE=str(log_path))
        # The daemon opens its reserved record relative to /, its working directory on the handset.
        daemon = subprocess.Popen(native("quon-thermal"), env=env, cwd=sim.root, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        wait_for(lambda: log_path.exists() and len(live_passes(log_path.read_text())) > PASSES, 90,
                 f"{PASSES} passes of the daemon")
    finally:
        if daemon is not None:
            daemon.kill()
            daemon.wait()
        recorder.send_signal(signal.SIGINT)
        _, err = recorder.communicate(timeout=30)
    assert recorder.returncode == 0, err
    live = live_passes(log_path.read_text())[:PASSES]

    header, rows = read_csv(out)
    times = [int(r[0]) for r in rows]
    # The replay's passes start at its first row, as the daemon's history began
    # at its first pass: the trace from the row that pass would have read.
    first = max(i for i, t in enumerate(times) if t <= live[0]["time"])
    assert live[0]["time"] - times[first] < 2 * SAMPLE_MS
    times, rows = times[first:], rows[first:]
    cut = tmp_path / "from_first_pass.csv"
    cut.write_text(",".join(header) + "\n" + "".join(",".join(r) + "\n" for r in rows))

    replay = run_tool("quon-thermal-replay", ["--config", str(config), "--trace", str(cut), "--out", str(tmp_path / "replay"),
                                              "--boot-start", "0", "--quiet", "--no-plot"])
    assert replay.returncode == 0, replay.stderr
    columns, replayed = read_csv(tmp_path / "replay/junctions.csv")
    assert len(replayed) >= PASSES
    col = {name: i for i, name in enumerate(columns)}
    trace_col = {name: i for i, name in enumerate(header)}

    agree = []  # per pass: the zones whose replayed value is what the daemon used
    for k, p in enumerate(live):
        r = replayed[k]
        moment = int(r[col["time_ms"]])
        assert abs(moment - p["time"]) < 3 * SAMPLE_MS, (k, moment, p["time"])
        agree.append(set())
        for zone in ZONES:
            if abs(float(r[col[zone]]) - p["zones"][zone]) <= 0.0006:
                agree[k].add(zone)
                continue
            assert changes_near(times, rows, trace_col[zone], moment, p["time"]), \
                f"pass {k}: {zone} replayed {r[col[zone]]}, the daemon read {p['zones'][zone]} " \
                f"with no change in the recording near {p['time']}"

    compared = {name: 0 for name in JUNCTION_ZONES}
    for k, p in enumerate(live):
        for name, zones in JUNCTION_ZONES.items():
            if not all(set(zones) <= seen for seen in agree[max(0, k - HISTORY):k + 1]):
                continue
            compared[name] += 1
            assert abs(float(replayed[k][col[name]]) - p["junctions"][name]) <= 0.0006, \
                f"pass {k}: {name} replayed {replayed[k][col[name]]}, the daemon computed {p['junctions'][name]}"
    assert min(compared.values()) >= PASSES // 2, compared
