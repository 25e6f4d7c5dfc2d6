"""quon_thermal.replay, check and rainflow against quon-thermal-replay."""

import ctypes
import gzip
import os
import shutil
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pandas as pd
import pytest

import quon_thermal as qt
from conftest import EXAMPLE, run_cli


def cli_outputs(out):
    return {name: pd.read_csv(os.path.join(out, name)) for name in ("junctions.csv", "cycles.csv", "blocks.csv")}


def assert_same_numbers(result, cli):
    pd.testing.assert_frame_equal(result.junctions, cli["junctions.csv"], check_dtype=False)
    pd.testing.assert_frame_equal(result.cycles, cli["cycles.csv"], check_dtype=False)
    blocks = result.blocks.assign(no_data=result.blocks["no_data"].astype(int))
    pd.testing.assert_frame_equal(blocks, cli["blocks.csv"], check_dtype=False)


@pytest.fixture(scope="module")
def cli_run(recorded_trace, tmp_path_factory):
    out = str(tmp_path_factory.mktemp("cli"))
    status, err = run_cli("--config", EXAMPLE, "--trace", recorded_trace, "--out", out, "--quiet", "--no-plot",
                          "--start-wall", "2026-03-02T23:55:00", "--reference", "tj_cpu=die-cpu")
    assert status == 0, err
    return out


def test_replay_equals_the_command_line_in_every_file(recorded_trace, cli_run, tmp_path):
    result = qt.replay(EXAMPLE, recorded_trace, start_wall="2026-03-02T23:55:00", timezone="UTC",
                       references={"tj_cpu": "die-cpu"}, out=tmp_path / "py")
    assert_same_numbers(result, cli_outputs(cli_run))
    assert result.junctions["time_ms"].dtype == np.int64 and result.cycles["range"].dtype == np.int64
    assert result.blocks["no_data"].dtype == bool
    with open(os.path.join(cli_run, "summary.txt")) as f:
        cli_summary = f.read()
    assert result.summary["text"] == cli_summary.replace(cli_run, str(tmp_path / "py"))
    # The trace crosses midnight: two days, each with its damage.
    assert len(result.summary["damage_by_day"]) == 2
    assert result.summary["cycles"] == len(result.cycles) > 10
    assert f"damage total: {result.summary['damage_total']:.6f}" in cli_summary
    with open(os.path.join(cli_run, "accuracy.json")) as f:
        assert result.accuracy == __import__("json").load(f)


def test_gzip_text_and_frame_inputs_replay_alike(recorded_trace, cli_run, tmp_path):
    packed = tmp_path / "trace.csv.gz"
    with open(recorded_trace, "rb") as src, gzip.open(packed, "wb") as dst:
        shutil.copyfileobj(src, dst)
    with open(EXAMPLE) as f:
        text = f.read()
    frame = pd.read_csv(recorded_trace)
    cli = cli_outputs(cli_run)
    # (The references only observe: the numbers are those of the run with them.)
    for config, trace in [(EXAMPLE, str(packed)), (text, frame)]:
        assert_same_numbers(qt.replay(config, trace, start_wall="2026-03-02T23:55:00", timezone="UTC"), cli)
    # The command line reads the gzip'd trace too.
    status, err = run_cli("--config", EXAMPLE, "--trace", str(packed), "--out", str(tmp_path / "gz"), "--quiet",
                          "--no-plot", "--start-wall", "2026-03-02T23:55:00")
    assert status == 0, err
    assert_same_numbers(qt.read_outputs(str(tmp_path / "gz")), cli)


def test_replays_in_one_process_do_not_share_state(recorded_trace, tmp_path):
    # A second configuration after the first: its own interval and formula, not the first one's.
    with open(EXAMPLE) as f:
        slower = f.read().replace("<interval>1</interval>", "<interval>2</interval>")
    (tmp_path / "slow.xml").write_text(slower)
    status, err = run_cli("--config", str(tmp_path / "slow.xml"), "--trace", recorded_trace, "--out",
                          str(tmp_path / "cli"), "--quiet", "--no-plot")
    assert status == 0, err
    first = qt.replay(EXAMPLE, recorded_trace, timezone="UTC")
    second = qt.replay(str(tmp_path / "slow.xml"), recorded_trace, timezone="UTC")
    assert_same_numbers(second, cli_outputs(str(tmp_path / "cli")))
    assert second.summary["passes"] * 2 == pytest.approx(first.summary["passes"], abs=2)
    # Threads: the lock is released while the engine runs, and each replay is its own.
    results = [None] * 4
    threads = [threading.Thread(target=lambda i=i: results.__setitem__(i, qt.replay(EXAMPLE, recorded_trace,
                                                                                    timezone="UTC")))
               for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        pd.testing.assert_frame_equal(r.cycles, first.cycles)


BAD_TRACES = [
    ("not_a_number", "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem,skin\n0,1,2,3,4,5,6,7\n1000,1,2,x,4,5,6,7\n"),
    ("time_goes_back", "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem,skin\n5000,1,2,3,4,5,6,7\n10,1,2,3,4,5,6,7\n"),
    ("missing_zone", "time_ms,cpu-little\n0,1\n"),
    ("short_row", "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem,skin\n0,1,2,3\n"),
    ("header_only", "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem,skin\n"),
]


@pytest.mark.parametrize("name,text", BAD_TRACES, ids=[b[0] for b in BAD_TRACES])
def test_a_bad_trace_raises_with_the_command_lines_message(name, text, tmp_path):
    trace = tmp_path / f"{name}.csv"
    trace.write_text(text)
    status, err = run_cli("--config", EXAMPLE, "--trace", str(trace), "--out", str(tmp_path / "o"), "--quiet",
                          "--no-plot")
    assert status == 1
    with pytest.raises(qt.TraceError) as caught:
        qt.replay(EXAMPLE, str(trace))
    assert err.strip() == f"quon-thermal-replay: {caught.value}"
    assert caught.value.status == 1


def test_a_truncated_gzip_trace_is_a_bad_trace(recorded_trace, tmp_path):
    with open(recorded_trace, "rb") as f:
        packed = gzip.compress(f.read())
    (tmp_path / "cut.csv.gz").write_bytes(packed[: len(packed) // 2])
    with pytest.raises(qt.TraceError, match="truncated"):
        qt.replay(EXAMPLE, str(tmp_path / "cut.csv.gz"))


def test_bad_configurations_and_options_raise(recorded_trace, tmp_path):
    broken = tmp_path / "broken.xml"
    broken.write_text("<quon_thermal><junctions>")
    status, err = run_cli("--config", str(broken), "--trace", recorded_trace, "--out", str(tmp_path / "o"),
                          "--quiet", "--no-plot")
    with pytest.raises(qt.ConfigError) as caught:
        qt.replay(str(broken), recorded_trace)
    assert status == 2 and err.strip() == f"quon-thermal-replay: {caught.value}"
    with pytest.raises(qt.ConfigError, match="^configuration <configuration text>: no junction model"):
        qt.replay("<quon_thermal/>", recorded_trace)
    with pytest.raises(qt.UsageError, match="--start-wall"):
        qt.replay(EXAMPLE, recorded_trace, start_wall="yesterday")
    with pytest.raises(qt.UsageError):
        qt.replay(EXAMPLE, recorded_trace, references={"tj_nothing": "die-cpu"})
    with pytest.raises(TypeError):
        qt.replay(EXAMPLE, recorded_trace, no_such_option=1)
    with pytest.raises(qt.TraceError, match="cannot open"):
        qt.replay(EXAMPLE, str(tmp_path / "missing.csv"))


def test_check_lists_the_findings_as_the_command_line_does(tmp_path):
    with open(EXAMPLE) as f:
        text = f.read().replace("<node1 ", "<nod1 ")
    assert qt.check(EXAMPLE) == []
    findings = qt.check(text)
    assert findings and findings[0].severity == "error" and "did you mean <node1>" in findings[0].message
    path = tmp_path / "broken.xml"
    path.write_text(text)
    status, out = run_cli_check(str(path))
    assert status == 1
    assert out.splitlines() == [f"{path}:{f.line}: {f.severity}: {f.message}" for f in qt.check(str(path))]
    assert any("gpu" in f.message for f in qt.check(EXAMPLE, zones=["cpu-little", "cpu-mid", "cpu-big", "ddr",
                                                                    "modem", "skin"]))
    assert qt.check(str(tmp_path / "missing.xml"))[0].line == 0


def run_cli_check(path):
    import subprocess
    from conftest import REPLAY
    done = subprocess.run([REPLAY, "--check", path], capture_output=True, text=True)
    return done.returncode, done.stdout


def test_rainflow_counts_the_cycles_the_replay_counts(recorded_trace):
    run = qt.replay(EXAMPLE, recorded_trace)
    counted = qt.rainflow(run.junctions["tj_cpu"], run.junctions["time_ms"] / 1000.0)
    expected = run.cycles
    assert len(counted) == len(expected) > 10
    np.testing.assert_array_equal(counted["range"], expected["range"])
    np.testing.assert_array_equal(counted["max"], expected["upper_temp"])
    np.testing.assert_array_equal(counted["start"], expected["start_s"])
    np.testing.assert_array_equal(counted["end"], expected["end_s"])
    lower = np.minimum(expected["start_temp"], expected["turn_temp"])
    np.testing.assert_array_equal(counted["mean"], lower + expected["range"] / 2)


def test_rainflow_full_cycles_are_the_four_point_methods():
    # Turning points 40 50 42 48 41 55 40 (°C): the four-point method removes 42-48, then 50-41,
    # and leaves the residue 40 55 40 open (a three-point count would add it as half cycles).
    cycles = qt.rainflow([40000, 50000, 42000, 48000, 41000, 55000, 40000], times=[0, 10, 20, 30, 40, 50, 60])
    assert cycles["range"].tolist() == [6000, 9000]
    assert cycles["max"].tolist() == [48000, 50000]
    assert cycles["mean"].tolist() == [45000, 45500]
    assert cycles["start"].tolist() == [20, 10]
    # Closed where the path crosses back through the start's level: 48 -> 41 reaches 42 at 38.6 s.
    assert cycles["end"].tolist() == [38, 46]
    assert cycles["duration"].tolist() == [18, 36]
    assert qt.rainflow([]).empty and list(qt.rainflow([]).columns) == ["range", "mean", "max", "start", "end",
                                                                       "duration"]
    with pytest.raises(ValueError):
        qt.rainflow([1, 2], times=[0])
    with pytest.raises(qt.TraceError, match="goes back"):
        qt.rainflow([1, 2, 3], times=[0, 2, 1])


def test_rainflow_matrix_bins_ranges_and_means():
    cycles = pd.DataFrame({"range": [500, 1500, 1500, 2500, 9000], "mean": [40000, 40000, 60000, 60000, 50000]})
    m = qt.rainflow_matrix(cycles, [0, 1000, 2000, 3000], [30000, 50000, 70000])
    assert m.to_numpy().tolist() == [[1, 0], [1, 1], [0, 1]]
    assert m.to_numpy().sum() == 4  # 9000 lies beyond the range edges


# The replay's child process.

TINY_TRACE = "time_ms,cpu-little,cpu-mid,cpu-big,gpu,ddr,modem,skin\n" + "".join(
    f"{i * 1000},40000,41000,42000,43000,39000,38000,35000\n" for i in range(5))


def child_pids():
    """This process's children, from every thread."""
    pids = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/children") as f:
                pids += [int(p) for p in f.read().split()]
        except FileNotFoundError:
            pass  # a thread that has ended
    return pids


def kill_children():
    """So that a failed test leaves no replay process behind."""
    for pid in child_pids():
        os.kill(pid, signal.SIGKILL)


def wait_for_child(timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pids = child_pids()
        if pids:
            return pids[0]
        time.sleep(0.01)
    raise AssertionError("no replay process started")


def test_replays_finish_while_other_threads_take_the_time_zone_lock(tmp_path):
    # A copy of this process made by fork() while one of these threads held the C library's time zone
    # lock would wait for it forever in its first localtime.
    libc = ctypes.CDLL(None)
    stop = threading.Event()

    def hammer():
        tm = ctypes.create_string_buffer(128)
        now = ctypes.c_long(int(time.time()))
        while not stop.is_set():
            libc.tzset()
            libc.localtime_r(ctypes.byref(now), tm)

    trace = tmp_path / "tiny.csv"
    trace.write_text(TINY_TRACE)
    done = []

    def replays():
        for _ in range(100):
            done.append(qt.replay(EXAMPLE, str(trace), timezone="Europe/Berlin").summary["passes"])

    hammers = [threading.Thread(target=hammer, daemon=True) for _ in range(4)]
    for t in hammers:
        t.start()
    runner = threading.Thread(target=replays, daemon=True)
    runner.start()
    runner.join(timeout=240)
    stop.set()
    if runner.is_alive():
        kill_children()
        runner.join(timeout=30)
    assert len(done) == 100 and set(done) == {5}


def test_a_replay_process_killed_by_a_signal_raises_replay_crashed(tmp_path):
    # A FIFO keeps the replay waiting on the trace's open until it is killed.
    fifo = tmp_path / "trace.csv"
    os.mkfifo(fifo)
    caught = []

    def run():
        try:
            qt.replay(EXAMPLE, str(fifo))
        except qt.ReplayError as e:
            caught.append(e)

    runner = threading.Thread(target=run, daemon=True)
    runner.start()
    os.kill(wait_for_child(), signal.SIGSEGV)
    runner.join(timeout=60)
    kill_children()
    assert len(caught) == 1 and isinstance(caught[0], qt.ReplayCrashed)
    assert caught[0].status == -signal.SIGSEGV
    assert str(caught[0]) == "the replay process died of signal 11 (Segmentation fault)"


def test_an_interrupt_kills_the_replay_process(tmp_path):
    fifo = tmp_path / "trace.csv"
    os.mkfifo(fifo)
    seen = []

    def interrupt():
        seen.append(wait_for_child())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Thread(target=interrupt, daemon=True).start()
    with pytest.raises(KeyboardInterrupt):
        qt.replay(EXAMPLE, str(fifo))
    assert seen and child_pids() == []
    with pytest.raises(ProcessLookupError):
        os.kill(seen[0], 0)


COPIED_PACKAGE_SCRIPT = """
import os, sys
import quon_thermal as qt
os.chdir("/")
try:
    run = qt.replay(sys.argv[1], sys.argv[2], timezone="UTC")
    print("passes", run.summary["passes"])
except qt.ReplayError as e:
    print(type(e).__name__, e)
"""


def test_a_copied_package_finds_its_helper_and_names_a_missing_one(tmp_path):
    import quon_thermal
    package = tmp_path / "site" / "quon_thermal"
    shutil.copytree(os.path.dirname(quon_thermal.__file__), package)
    trace = tmp_path / "tiny.csv"
    trace.write_text(TINY_TRACE)

    def replay_in_copy():
        # A relative path to the package, and the working folder changed before the replay.
        env = dict(os.environ, PYTHONPATH="site")
        done = subprocess.run([sys.executable, "-c", COPIED_PACKAGE_SCRIPT, EXAMPLE, str(trace)], cwd=tmp_path,
                              env=env, capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        return done.stdout.strip()

    assert replay_in_copy() == "passes 5"
    os.remove(package / "_replay_child")
    assert replay_in_copy() == (f"OutputError cannot start the replay: the package's helper "
                                f"{os.path.realpath(package)}/_replay_child: No such file or directory")


def test_a_fit_replays_in_the_helper_that_can_fit(recorded_trace, tmp_path):
    run = qt.replay(EXAMPLE, recorded_trace, out=tmp_path, references={"tj_gpu": "die-gpu"},
                    fit="tj_gpu:operator101,operator102")
    assert (tmp_path / "fitted_config.xml").exists() and run.accuracy is not None
