"""quon-thermal-ftrace on hand-written excerpts of the platform's trace text
and of `trace-cmd report`."""
import os
import textwrap

import pytest

from conftest import SOURCE, read_csv, run_tool

# The ftrace text format (TASK-PID [CPU] FLAGS TIMESTAMP: EVENT: FIELDS), CPUs
# interleaved as the per-CPU buffers were merged, one CPU's block late.
INTERLEAVED = textwrap.dedent("""\
    # tracer: nop
    #
    #           TASK-PID     CPU#  |||||  TIMESTAMP  FUNCTION
    #              | |         |   |||||     |         |
         kworker/0:1-120   [000] d..2.   500.100000: thermal_temperature: thermal_zone=cpu-big id=2 temp_prev=40000 temp=41000
         kworker/1:3-77    [001] ....    500.100400: thermal_temperature: thermal_zone=gpu id=3 temp_prev=38000 temp=38500
              <idle>-0     [002] d.h3.   500.150000: sched_switch: prev_comm=swapper/2 prev_pid=0 next_comm=app
         kworker/0:1-120   [000] d..2.   500.600000: thermal_temperature: thermal_zone=cpu-big id=2 temp_prev=41000 temp=45000
         kworker/0:1-120   [000] d..2.   501.100000: thermal_temperature: thermal_zone=cpu-big id=2 temp_prev=45000 temp=47000
         kworker/1:3-77    [001] ....    500.350000: thermal_temperature: thermal_zone=gpu id=3 temp_prev=38500 temp=39000
         kworker/1:3-77    [001] ....    501.000000: thermal_temperature: thermal_zone=gpu id=3 temp_prev=39000 temp=39500
         kworker/1:3-77    [001] ....    501.600000: thermal_temperature: thermal_zone=gpu id=3 temp_prev=39500 temp=40000
    """)


def convert(tmp_path, text, *args):
    source = tmp_path / "trace.txt"
    source.write_text(text)
    out = tmp_path / "trace.csv"
    run = run_tool("quon-thermal-ftrace", [str(source), "--out", str(out), *args])
    return run, out


@pytest.mark.parametrize("args,expected", [
    # One row per millisecond in which a zone changed, its time rounded up.
    ([], [[500101, 41000, 38500], [500350, 41000, 39000], [500600, 45000, 39000], [501000, 45000, 39500],
          [501100, 47000, 39500], [501600, 47000, 40000]]),
    # A grid from the first moment both zones are known; an event exactly on a
    # row's moment belongs to that row.
    (["--interval", "250"], [[500101, 41000, 38500], [500351, 41000, 39000], [500601, 45000, 39000],
                             [500851, 45000, 39000], [501101, 47000, 39500], [501351, 47000, 39500],
                             [501601, 47000, 40000]]),
    (["--interval", "500", "--start", "500.6"], [[500600, 45000, 39000], [501100, 47000, 39500],
                                                 [501600, 47000, 40000]]),
])
def test_events_sorted_across_cpus_give_each_row_the_last_event_at_or_before_it(tmp_path, args, expected):
    run, out = convert(tmp_path, INTERLEAVED, *args)
    assert run.returncode == 0, run.stderr
    header, rows = read_csv(out)
    assert header == ["time_ms", "cpu-big", "gpu"]
    assert [[int(v) for v in r] for r in rows] == expected


def test_a_zone_that_appears_late_starts_the_rows_and_a_missing_one_is_an_error(tmp_path):
    late = INTERLEAVED + ("         kworker/2:0-90    [002] ....    501.250000: thermal_temperature: "
                          "thermal_zone=skin id=7 temp_prev=0 temp=30000\n")
    run, out = convert(tmp_path, late)
    assert run.returncode == 0, run.stderr
    assert "rows begin at 501.250000 s, at the first event of skin, the last zone to appear " \
           "(the trace starts at 500.100000 s)" in run.stderr
    header, rows = read_csv(out)
    assert header == ["time_ms", "cpu-big", "gpu", "skin"]
    assert rows[0] == ["501250", "47000", "39500", "30000"]

    run, _ = convert(tmp_path, late, "--start", "501.0")
    assert run.returncode == 1
    assert "no event at or before the first row at 501.000 s for zone(s) skin (first at 501.250000 s)" in run.stderr

    run, _ = convert(tmp_path, late, "--zones", "cpu-big,modem,ddr")
    assert run.returncode == 1
    assert "no thermal_temperature event for zone(s) modem, ddr (the trace has: cpu-big, gpu, skin)" in run.stderr
    # Only the zones asked for, and rows from when they are known.
    run, out = convert(tmp_path, late, "--zones", "gpu,cpu-big")
    assert run.returncode == 0, run.stderr
    header, rows = read_csv(out)
    assert header == ["time_ms", "gpu", "cpu-big"] and rows[0] == ["500101", "38500", "41000"]

    run, _ = convert(tmp_path, "# tracer: nop\n  <idle>-0 [000] d.h3. 1.0: sched_switch: prev_comm=x\n")
    assert run.returncode == 1 and "no thermal_temperature events" in run.stderr


def test_trace_cmd_report_lines_duplicate_types_and_damaged_lines(tmp_path):
    # trace-cmd report: no flags column, a header; a TGID column; two zones of
    # one type; a lost-events marker; a line cut short.
    text = textwrap.dedent("""\
        cpus=4
                  <idle>-0     [000]    20.000010: thermal_temperature:  thermal_zone=gpu id=5 temp_prev=0 temp=51000
          thermal-daemon-812   [001]    20.000020: thermal_temperature:  thermal_zone=gpu id=3 temp_prev=0 temp=50000
             kworker/u8:2-1004  (   1004) [002] d..1.    20.500000: thermal_temperature: thermal_zone=my zone id=9 temp_prev=1 temp=-2500
        CPU:1 [LOST 12 EVENTS]
                  <idle>-0     [000]    21.000000: thermal_temperature:  thermal_zone=gpu id=5 temp_prev=51000 temp=52000
                  <idle>-0     [000]    21.200000: thermal_temperature:  thermal_zone=gpu id=3 temp_prev=50000 temp=
                  <idle>-0     [000]    21.300000: cpu_frequency: state=1800000 cpu_id=0
        """)
    run, out = convert(tmp_path, text)
    assert run.returncode == 0, run.stderr
    assert "line 5: the trace lost 12 events on CPU 1" in run.stderr
    assert "skipped 1 thermal_temperature line(s) not in the event's format (first: line 7)" in run.stderr
    header, rows = read_csv(out)
    # Zones by id: the lower id keeps the type's name.
    assert header == ["time_ms", "gpu", "gpu#1", "my_zone"]
    assert rows == [["20500", "50000", "51000", "-2500"], ["21000", "50000", "52000", "-2500"]]


def test_an_imported_trace_replays(tmp_path):
    zones = ["cpu-little", "cpu-mid", "cpu-big", "gpu", "ddr", "modem", "skin"]
    lines = []
    for second in range(30):
        for zone_id, zone in enumerate(zones):
            temp = 40000 + 1000 * zone_id + (7000 if second % 6 < 3 else 0)
            lines.append(f"   kworker/{zone_id}:1-{100 + zone_id}   [00{zone_id}] ....   "
                         f"{1000 + second}.{zone_id * 1000:06d}: thermal_temperature: "
                         f"thermal_zone={zone} id={zone_id} temp_prev=0 temp={temp}")
    run, out = convert(tmp_path, "\n".join(lines) + "\n")
    assert run.returncode == 0, run.stderr
    replay = run_tool("quon-thermal-replay", ["--config", os.path.join(SOURCE, "examples/thermal_config.xml"),
                                              "--trace", str(out), "--out", str(tmp_path / "replay"),
                                              "--boot-start", "0", "--quiet", "--no-plot"])
    assert replay.returncode == 0, replay.stderr
    header, passes = read_csv(tmp_path / "replay/junctions.csv")
    assert len(passes) == 30
    big = [float(p[header.index("cpu-big")]) for p in passes]
    assert big[:6] == [49000, 49000, 49000, 42000, 42000, 42000]
