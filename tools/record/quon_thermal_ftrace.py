#!/usr/bin/python3
"""quon-thermal-ftrace: the kernel's thermal_temperature trace events, as text
from the platform's tracing tools or `trace-cmd report`, into the trace CSV
that quon-thermal-replay reads."""
import argparse
import gzip
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from trace_csv import TraceWriter, clean_name, column_names  # noqa: E402

PROG = "quon-thermal-ftrace"
# TASK-PID [CPU] FLAGS TIMESTAMP: EVENT: FIELDS, with an optional (TGID) after
# the pid and optional flags (trace-cmd report leaves them out).
LINE = re.compile(r"^\s*(?P<task>.*?)-(?P<pid>\d+)\s+(?:\(\s*[-\d]+\)\s+)?\[(?P<cpu>\d+)\]\s+(?:\S+\s+)?"
                  r"(?P<sec>\d+)\.(?P<frac>\d+):\s+(?P<event>[\w:]+):\s*(?P<fields>.*)$")
FIELDS = re.compile(r"thermal_zone=(?P<zone>.*?)\s+id=(?P<id>-?\d+)\s+temp_prev=-?\d+\s+temp=(?P<temp>-?\d+)\s*$")
LOST = re.compile(r"CPU:\s*(\d+)\s+\[LOST\s+(\d+)\s+EVENTS\]")


class TraceError(Exception):
    pass


def timestamp_ns(sec, frac):
    return int(sec) * 1_000_000_000 + int((frac + "000000000")[:9])


def ceil_ms(ns):
    return -(-ns // 1_000_000)


def read_events(stream, warn):
    """(time in ns, zone key, temperature) in time order (stable across
    lines of one moment), and the zones as (name, id) in first-seen order."""
    events = []
    malformed = []
    for number, raw in enumerate(stream, 1):
        line = raw.rstrip("\r\n")
        lost = LOST.search(line)
        if lost:
            warn(f"line {number}: the trace lost {lost.group(2)} events on CPU {lost.group(1)}; "
                 f"zones may look steadier than they were around there")
            continue
        if "thermal_temperature:" not in line:
            continue
        m = LINE.match(line)
        f = FIELDS.match(m.group("fields")) if m and m.group("event").endswith("thermal_temperature") else None
        if f is None or not -2**31 <= int(f.group("temp")) < 2**31:
            malformed.append(number)
            continue
        key = (f.group("zone").strip(), int(f.group("id")))
        events.append((timestamp_ns(m.group("sec"), m.group("frac")), len(events), key, int(f.group("temp"))))
    if malformed:
        warn(f"skipped {len(malformed)} thermal_temperature line(s) not in the event's format "
             f"(first: line {malformed[0]})")
    # Each CPU's buffer is in order, the CPUs interleave as the tool printed them.
    events.sort()
    return [(t, key, temp) for t, _, key, temp in events]


def zone_columns(events):
    """Column names for the zones, in zone id order; a type that occurs twice
    keeps its name for the lower id, then TYPE#1, ..."""
    keys = sorted({key for _, key, _ in events}, key=lambda k: (k[1], k[0]))
    names = column_names([clean_name(name, f"zone{zone_id}") for name, zone_id in keys])
    return dict(zip(keys, names))


def first_seen(events):
    seen = {}
    for t, key, _ in events:
        seen.setdefault(key, t)
    return seen


def choose_zones(columns, wanted):
    """The zone keys to write: all, or those named by --zones (all must exist)."""
    if not wanted:
        return list(columns)
    by_name = {name: key for key, name in columns.items()}
    missing = [w for w in wanted if w not in by_name]
    if missing:
        raise TraceError(f"no thermal_temperature event for zone(s) {', '.join(missing)} "
                           f"(the trace has: {', '.join(columns.values()) or 'none'})")
    return [by_name[w] for w in wanted]


def start_ms(events, keys, columns, start_s, warn):
    """The first row's moment: --start, or the first ms at which every zone
    has had an event. A zone without an event by then is an error."""
    seen = first_seen(events)
    all_seen = max(seen[k] for k in keys)
    if start_s is None:
        if all_seen > events[0][0]:
            last = max(keys, key=lambda k: seen[k])
            warn(f"rows begin at {all_seen / 1e9:.6f} s, at the first event of {columns[last]}, the last zone to "
                 f"appear (the trace starts at {events[0][0] / 1e9:.6f} s)")
        return ceil_ms(all_seen)
    first = int(round(start_s * 1000))
    unseen = [k for k in keys if seen[k] > first * 1_000_000]
    if unseen:
        raise TraceError("no event at or before the first row at {:.3f} s for zone(s) {}".format(
            first / 1000, ", ".join(f"{columns[k]} (first at {seen[k] / 1e9:.6f} s)" for k in unseen)))
    return first


def rows(events, keys, first_ms, interval_ms):
    """(time_ms, temperatures) rows from first_ms: one per interval, or one per
    moment some zone changed (interval None). A row holds, per zone, the last
    event at or before its moment."""
    position = {k: i for i, k in enumerate(keys)}
    now = [None] * len(keys)
    i = 0

    def take_until(moment_ms):
        """Applies the events at or before the moment; whether a value changed."""
        nonlocal i
        changed = False
        while i < len(events) and events[i][0] <= moment_ms * 1_000_000:
            _, key, temp = events[i]
            if key in position:
                changed = changed or now[position[key]] != temp
                now[position[key]] = temp
            i += 1
        return changed

    take_until(first_ms)
    yield first_ms, list(now)
    last_ms = ceil_ms(max(t for t, key, _ in events if key in position))
    moment = first_ms
    while moment < last_ms:
        if interval_ms is None:
            # The next moment an event falls in; the last event's always gets a row.
            moment = ceil_ms(events[i][0])
            if take_until(moment) or moment >= last_ms:
                yield moment, list(now)
        else:
            moment += interval_ms
            take_until(moment)
            yield moment, list(now)


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Turns the kernel's thermal/thermal_temperature events, in the text form of the platform's "
                    "tracing tools or `trace-cmd report` (TASK-PID [CPU] FLAGS TIMESTAMP: thermal_temperature: "
                    "thermal_zone=NAME id=N temp_prev=T temp=T), into the trace CSV of quon-thermal-replay: "
                    "time_ms in the trace's clock, then one column per zone (by id; a type that occurs again is "
                    "TYPE#1, ...). Lines are sorted by timestamp across CPUs; other events are skipped. Each row "
                    "holds, per zone, its last event at or before the row's moment.",
        epilog="By default there is one row per millisecond in which a zone changed (its time rounded up, so a "
               "replay pass at a whole millisecond sees exactly the events at or before it), and one at the last "
               "event; --interval MS gives a regular grid instead. Rows begin once every zone has had an event. Exit status: 0 "
               "written, 1 the trace cannot be used (the reason is printed), 2 bad usage.")
    p.add_argument("trace", help="the text trace ('-' for standard input; .gz is read compressed)")
    p.add_argument("--out", required=True, metavar="FILE", help="the trace CSV (.gz: compressed)")
    p.add_argument("--interval", type=int, metavar="MS", help="one row every MS ms instead of one per change")
    p.add_argument("--zones", metavar="NAME,...", help="only these zone columns; each must have events")
    p.add_argument("--start", type=float, metavar="S",
                   help="the first row's moment in seconds of the trace's clock (default: once every zone "
                        "had an event); a zone without an event by then is an error")
    p.add_argument("--quiet", action="store_true", help="no notes on standard error")
    args = p.parse_args(argv)
    if args.interval is not None and not 1 <= args.interval <= 3600000:
        p.error("--interval must be a whole number of ms from 1 to 3600000")
    return args


def convert(args, warn):
    if args.trace == "-":
        events = read_events(sys.stdin, warn)
    else:
        opener = gzip.open if args.trace.endswith(".gz") else open
        with opener(args.trace, "rt", encoding="utf-8", errors="replace") as f:
            events = read_events(f, warn)
    if not events:
        raise TraceError(f"{args.trace}: no thermal_temperature events (record them with the "
                           f"thermal/thermal_temperature event enabled)")
    columns = zone_columns(events)
    wanted = [w.strip() for w in args.zones.split(",") if w.strip()] if args.zones else []
    keys = choose_zones(columns, wanted)
    first = start_ms(events, keys, columns, args.start, warn)
    writer = TraceWriter(args.out, [columns[k] for k in keys], gz_flush_rows=1 << 30)
    try:
        for time_ms, temps in rows(events, keys, first, args.interval):
            writer.row(time_ms, ["" if t is None else str(t) for t in temps])
    finally:
        writer.close()
    return writer.rows, len(events), len(keys)


def main(argv):
    args = parse_args(argv)
    warn = (lambda text: None) if args.quiet else (lambda text: print(f"{PROG}: {text}", file=sys.stderr))
    try:
        count, events, zones = convert(args, warn)
    except (TraceError, OSError) as e:
        print(f"{PROG}: {e}", file=sys.stderr)
        return 1
    warn(f"{events} events of {zones} zones -> {count} rows in {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
