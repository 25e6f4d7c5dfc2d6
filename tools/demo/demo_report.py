#!/usr/bin/python3
"""After `make demo`: the run as CSV files and a picture.

Writes into --out:
  run.csv     one row per simulator tick: zone readings, the model's die hot
              spots and the junction estimates (millidegrees), the model in
              use, closed cycles so far and the damage figures (damage units)
  cycles.csv  one row per closed cycle counted by the daemon
  blocks.csv  the day's damage blocks the daemon last sent to the driver
  demo.png    zone temperatures and junction estimates over the run with the
              closed cycles marked, and the day's damage blocks around the run
"""

import argparse
import csv
import os
import subprocess
import sys
import time

import demo_data as dd

# When the tree has no readable configuration: the example's junctions.
DEFAULT_JUNCTIONS = [("tj_cpu", "tj_cpu", True), ("tj_gpu", "tj_gpu", True), ("tj_modem", "tj_modem", True),
                     ("tj_cpu_model", "tj_cpu_model", False)]


def log_time_ms(line, year):
    """Wall-clock ms of a daemon log line ("MM-DD HH:MM:SS.mmm ..."), or None."""
    try:
        stamp, millis = line[:18].split(".")
        t = time.mktime(time.strptime("%d-%s" % (year, stamp), "%Y-%m-%d %H:%M:%S"))
        return int(t * 1000) + int(millis)
    except (ValueError, OverflowError):
        return None


def read_trace(path):
    with open(path, encoding="utf-8") as f:
        rows = list(csv.reader(f))
    return rows[0], [[int(v) for v in r] for r in rows[1:] if r]


def collect(tree, log_path):
    status = dd.read_status(tree)
    boot0 = int(status.get("boot_ms_at_start", "0"))
    wall0 = int(status.get("wall_ms_at_start", "0"))
    year = time.localtime(wall0 / 1000.0).tm_year

    writes = []  # (model ms, node name, text)
    for line in dd.Tail(os.path.join(tree, "sim", "nodes.log")).new_lines():
        entry = dd.parse_node_line(line)
        if entry and not entry[1].endswith("/param"):
            writes.append((entry[0], dd.node_name(entry[1]), entry[2]))

    cycles = []
    for line in dd.Tail(log_path).new_lines():
        c = dd.parse_cycle(line)
        if c is None:
            continue
        closed = log_time_ms(line, year)
        c["close_s"] = (closed - wall0) / 1000.0 if closed is not None else None
        # Boot times in the log are whole seconds: the sample lies within the second.
        c["run_s"] = tuple((b * 1000 + 500 - boot0) / 1000.0 for b in c["boot_s"])
        cycles.append(c)
    return status, wall0, writes, cycles


def write_run_csv(path, header, trace, writes, cycles, junctions):
    names = [j[0] for j in junctions]
    column = {j[1]: j[0] for j in junctions}
    out_header = header + names + ["closed_cycles", "damage_run", "damage_today", "damage_lifetime"]
    current = {n: "" for n in names}
    today = lifetime = ""
    w = 0
    c = 0
    with open(path, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f)
        out.writerow(out_header)
        for row in trace:
            t = row[0]
            while w < len(writes) and writes[w][0] <= t:
                _, name, text = writes[w]
                if name in column:
                    current[column[name]] = text
                values = dd.report_values(text) if name == "damage_report" else None
                if values and len(values) >= 2:
                    lifetime, today = values[0], values[1]
                w += 1
            while c < len(cycles) and cycles[c]["close_s"] is not None and cycles[c]["close_s"] * 1000 <= t:
                c += 1
            run_damage = "%.4f" % cycles[c - 1]["total"] if c else "0"
            out.writerow(row + [current[n] for n in names] + [c, run_damage, today, lifetime])


def write_cycles_csv(path, cycles):
    with open(path, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f)
        out.writerow(["closed_s", "start_s", "turn_s", "start_c", "turn_c", "range_c", "max_c", "interval_s",
                      "damage", "damage_run"])
        for c in cycles:
            out.writerow(["%.1f" % c["close_s"] if c["close_s"] is not None else "",
                          "%.1f" % c["run_s"][0], "%.1f" % c["run_s"][1],
                          "%.3f" % (c["temps"][0] / 1000.0), "%.3f" % (c["temps"][1] / 1000.0),
                          "%.3f" % (c["range"] / 1000.0), "%.3f" % (c["max_temp"] / 1000.0),
                          "%.0f" % c["interval_s"], "%.6f" % c["damage"], "%.6f" % c["total"]])


def block_of(wall_ms):
    tm = time.localtime(wall_ms / 1000.0)
    return min(dd.BLOCKS_PER_DAY - 1, int((tm.tm_hour * 60 + tm.tm_min + tm.tm_sec / 60.0) / dd.BLOCK_MINUTES))


def write_blocks_csv(path, blocks, first, last):
    """Blocks first..last as seconds of the day, damage units and a no-data flag."""
    with open(path, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f)
        out.writerow(["block", "start_s_of_day", "damage", "no_data"])
        for i in range(first, last + 1):
            v = blocks[i] if blocks else 0
            out.writerow([i, int(i * dd.BLOCK_MINUTES * 60), "%.3f" % (max(v, 0) / 1000.0), 1 if v < 0 else 0])


PLOT = r"""
set terminal pngcairo size 1100,780 font "DejaVu Sans,10"
set output "{png}"
set datafile separator ","
set multiplot layout 2,1 title "{title}" font ",12"

set size 1,0.64
set origin 0,0.34
set key outside right top
set grid
set xlabel "run time (s)"
set ylabel "°C"
set xrange [0:{xmax}]
{y2axis}
{boot_band}
plot \
{zones}, \
{junctions}, \
  "{cycles}" using 2:4:($3-$2):($5-$4) skip 1 with vectors nohead lw 2.5 lc rgb "#e41a1c" title "closed cycles", \
  "{cycles}" using 2:4 skip 1 with points pt 7 ps 0.8 lc rgb "#e41a1c" notitle
unset object 1
unset label 1
unset y2tics
unset y2label
set ytics mirror

set size 1,0.32
set origin 0,0
set key inside right top
set xdata time
set timefmt "%s"
set format x "%H:%M"
set xlabel "time of day (blocks of 2.5 min)"
set ylabel "damage"
set xrange [{bx0}:{bx1}]
set yrange [0:{ymax}]
set style fill solid 0.6 border -1
set boxwidth 140
# "No data" is a hatched band along the axis, not a bar: it carries no damage.
plot \
  "{blocks}" using ($2+75):($4 > 0 ? {band}/2 : NaN):(75):({band}/2) skip 1 with boxxyerror lc rgb "#888888" fs pattern 4 border lc rgb "#888888" title "no data (before the daemon set up the day)", \
  "{blocks}" using ($2+75):($4 > 0 ? NaN : $3) skip 1 with boxes lc rgb "#e41a1c" title "damage per block, sent to the driver", \
  "{blocks}" using ($2+75):($3 > 0 ? $3 : NaN):(sprintf("%.2f", $3)) skip 1 with labels offset 0,0.8 notitle
unset multiplot
"""

# Before the first pass the cycle count runs on the boot temperature record.
BOOT_BAND = r"""set object 1 rect from 0, graph 0 to {first_pass}, graph 1 behind fc rgb "#eeeeee" fs solid 1.0 noborder
set label 1 "boot record\nreplayed here,\nbefore the\nfirst pass" at {x}, graph 0.97 left front font ",9" tc rgb "#555555"
"""

# Temperature junctions, in configuration order: line width, dash type, colour.
JUNCTION_STYLES = [(2.5, 1, "#000000"), (2, 2, "#7b3294"), (2, 4, "#1b9e77"), (2, 5, "#d95f02")]

ZONE_COLOURS = ["#a6cee3", "#1f78b4", "#33a02c", "#ff7f00", "#b2df8a", "#fb9a99", "#cab2d6", "#b15928"]


def gp_text(text):
    return text.replace("_", "\\\\_")


def junction_lines(run, header, junctions):
    """Plot entries of every junction: temperatures on the left axis, vote numbers on the right."""
    lines, others = [], []
    styles = iter(JUNCTION_STYLES * len(junctions))
    for i, (name, _, temperature) in enumerate(junctions):
        col = len(header) + 1 + i
        if temperature:
            lw, dt, colour = next(styles)
            lines.append('  "%s" using ($1/1000.0):($%d/1000.0) skip 1 with steps lw %s dt %d lc rgb "%s"'
                         ' title "%s (estimate)"' % (run, col, lw, dt, colour, gp_text(name)))
        else:
            others.append(name)
            lines.append('  "%s" using ($1/1000.0):%d skip 1 axes x1y2 with steps lw 1.2 lc rgb "#666666"'
                         ' title "%s (right axis)"' % (run, col, gp_text(name)))
    axis = ""
    if others:
        # The vote's numbers stay in the lower part of the panel.
        axis = ('set y2range [-0.5:8]\nset y2tics 0,1,2 nomirror\nset ytics nomirror\n'
                'set y2label "model chosen by the vote (%s)"' % gp_text(", ".join(others)))
    return ",\\\n".join(lines), axis


def write_plot(out_dir, header, trace, cycles, blocks_range, blocks, status, junctions, first_pass_s):
    # The die references after the zones are the simulator's truth, not readings.
    zones = [z for z in header[1:] if not z.startswith("die-")]
    zone_lines = ",\\\n".join(
        '  "%s" using ($1/1000.0):($%d/1000.0) skip 1 with lines lw 1.2 lc rgb "%s" title "%s"'
        % (os.path.join(out_dir, "run.csv"), i + 2, ZONE_COLOURS[i % len(ZONE_COLOURS)], gp_text(z))
        for i, z in enumerate(zones))
    junction_plot, y2axis = junction_lines(os.path.join(out_dir, "run.csv"), header, junctions)
    first, last = blocks_range
    shown = [max(blocks[i], 0) / 1000.0 for i in range(first, last + 1)] if blocks else [0]
    total = cycles[-1]["total"] if cycles else 0.0
    lifetime = status.get("_lifetime", "-")
    title = "quon-thermal on the simulated handset: %d closed cycles, damage %.2f this run (lifetime record %s)" % (
        len(cycles), total, lifetime)
    xmax = max(10, trace[-1][0] / 1000.0 if trace else 10)
    boot_band = ""
    if first_pass_s > 0:
        boot_band = BOOT_BAND.format(first_pass="%.1f" % first_pass_s, x="%.1f" % (xmax * 0.005))
    ymax = max(shown) * 1.25 if max(shown) > 0 else 1.0
    script = PLOT.format(
        png=os.path.join(out_dir, "demo.png"), title=title, xmax=xmax,
        zones=zone_lines, junctions=junction_plot, y2axis=y2axis, run=os.path.join(out_dir, "run.csv"),
        boot_band=boot_band,
        cycles=os.path.join(out_dir, "cycles.csv"),
        blocks=os.path.join(out_dir, "blocks.csv"),
        bx0=int(first * dd.BLOCK_MINUTES * 60), bx1=int((last + 1) * dd.BLOCK_MINUTES * 60),
        ymax="%.4g" % ymax, band="%.4g" % (ymax * 0.04))
    path = os.path.join(out_dir, "plot.gp")
    with open(path, "w", encoding="utf-8") as f:
        f.write(script)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tree", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--trace", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    header, trace = read_trace(args.trace)
    status, wall0, writes, cycles = collect(args.tree, args.log)
    junctions = dd.read_junctions(args.tree) or DEFAULT_JUNCTIONS
    write_run_csv(os.path.join(args.out, "run.csv"), header, trace, writes, cycles, junctions)
    write_cycles_csv(os.path.join(args.out, "cycles.csv"), cycles)

    blocks = dd.read_time_spec(args.tree)
    end_ms = wall0 + (trace[-1][0] if trace else 0)
    first = max(0, block_of(wall0) - 8)
    last = min(dd.BLOCKS_PER_DAY - 1, block_of(end_ms) + 8)
    write_blocks_csv(os.path.join(args.out, "blocks.csv"), blocks, first, last)

    reports = [dd.report_values(t) for _, n, t in writes if n == "damage_report"]
    reports = [r for r in reports if r]
    status["_lifetime"] = str(reports[-1][0]) if reports else "-"
    nodes = {j[1] for j in junctions}
    passes = [t for t, name, _ in writes if name in nodes]
    first_pass_s = min(passes) / 1000.0 if passes else 0.0
    plot = write_plot(args.out, header, trace, cycles, (first, last), blocks, status, junctions, first_pass_s)
    result = subprocess.run(["gnuplot", plot], capture_output=True, text=True)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
