#!/usr/bin/python3
"""Live view of `make demo`: what the daemon does with the simulated handset.

Refreshes in place on a terminal; elsewhere (CI, a pipe) prints one line every
few seconds. Ends after --seconds, on Ctrl-C, or as soon as the daemon or the
simulator is gone. Exit status 0, or 3 when the daemon died before the end.
"""

import argparse
import sys
import time

import demo_data as dd

MODEL_NAMES = {0: "shared load", 1: "moderate spread", 2: "one hot spot"}
SPARK = "▁▂▃▄▅▆▇█"
JUNCTIONS = ("tj_cpu", "tj_gpu", "tj_modem")


def celsius(milli):
    try:
        return "%6.1f" % (int(milli) / 1000.0)
    except (TypeError, ValueError):
        return "     -"


def sparkline(values, width=40):
    values = values[-width:]
    if not values:
        return ""
    lo, hi = min(values), max(values)
    span = max(hi - lo, 1)
    return "".join(SPARK[min(len(SPARK) - 1, (v - lo) * len(SPARK) // span)] for v in values)


class Run:
    """Everything seen so far, fed from the simulator's files and the daemon's log."""

    def __init__(self, tree, log_path):
        self.tree = tree
        self.nodes = dd.Tail(tree + "/sim/nodes.log")
        self.log = dd.Tail(log_path)
        self.status = {}
        self.latest = {}      # node name -> last text
        self.history = {}     # junction name -> [millidegrees]
        self.first_pass_ms = None
        self.params = []
        self.cycles = []

    def refresh(self):
        self.status = dd.read_status(self.tree)
        for line in self.nodes.new_lines():
            entry = dd.parse_node_line(line)
            if entry is None:
                continue
            t, path, text = entry
            if path.endswith("/param"):
                self.params.append(text)
                continue
            name = dd.node_name(path)
            self.latest[name] = text
            if name in JUNCTIONS:
                try:
                    self.history.setdefault(name, []).append(int(text))
                except ValueError:
                    pass
                if self.first_pass_ms is None:
                    self.first_pass_ms = t
        for line in self.log.new_lines():
            cycle = dd.parse_cycle(line)
            if cycle:
                self.cycles.append(cycle)

    def model(self):
        try:
            number = int(self.latest.get("tj_cpu_model", ""))
        except ValueError:
            return "-"
        return "%d (%s)" % (number, MODEL_NAMES.get(number, "?"))

    def damage(self):
        """(lifetime total, today, last increase) from the damage report, or Nones."""
        values = dd.report_values(self.latest.get("damage_report", "")) or []
        values += [None] * (3 - len(values))
        return values[0], values[1], values[2]

    def run_damage(self):
        return self.cycles[-1]["total"] if self.cycles else 0.0


def screen(run, elapsed, seconds, daemon_state):
    s = run.status
    t_ms = int(s.get("time_ms", "0") or 0)
    lines = [
        "\x1b[1mquon-thermal demo\x1b[0m  simulated handset, daemon %s   %5.1f s of %d s   (Ctrl-C stops)"
        % (daemon_state, elapsed, seconds),
        "boot completed: %s   first junction pass: %s   driver commands: %s"
        % ("yes" if s.get("boot_completed") == "1" else "not yet",
           "%.1f s" % (run.first_pass_ms / 1000.0) if run.first_pass_ms is not None else "waiting",
           " ".join(run.params) or "-"),
        "",
        "\x1b[1mThermal zones\x1b[0m        °C   passive trip  cooling     (model time %.1f s)" % (t_ms / 1000.0),
    ]
    zones = [k[5:] for k in s if k.startswith("zone.")]
    for zone in zones:
        cooling = s.get("cooling." + zone, "")
        lines.append("  %-14s %s   %s        %s" % (zone, celsius(s.get("zone." + zone)),
                                                   celsius(s.get("trip0." + zone)),
                                                   ("state " + cooling) if cooling else ""))
    lines += ["", "\x1b[1mJunction estimates\x1b[0m   °C   last 40 passes"]
    for name in JUNCTIONS:
        lines.append("  %-14s %s   %s" % (name, celsius(run.latest.get(name)), sparkline(run.history.get(name, []))))
    lines.append("  model in use   %s" % run.model())
    total, today, new = run.damage()
    lines += [
        "",
        "\x1b[1mLifespan\x1b[0m",
        "  closed cycles  %d" % len(run.cycles),
    ]
    if run.cycles:
        c = run.cycles[-1]
        lines.append("  last cycle     %.1f -> %.1f °C over %.0f s, damage %.3f"
                     % (c["temps"][0] / 1000.0, c["temps"][1] / 1000.0, c["interval_s"], c["damage"]))
    lines.append("  damage         this run %.2f   today %s   lifetime %s   (last increase %s)"
                 % (run.run_damage(), or_dash(today), or_dash(total), or_dash(new)))
    reserved = dd.read_reserved(run.tree)
    if reserved and reserved["checkTag"] == 12345678:
        lines.append("  reserved record total %d, today %d, written %s"
                     % (reserved["totalDamageFromActivation"], reserved["totalDamageToday"],
                        time.strftime("%H:%M:%S", time.localtime(reserved["lastDailyUpdateTime"]))))
    lines += ["", "\x1b[1mLast reports\x1b[0m"]
    for name in ("junction_report", "damage_report", "boot_tj"):
        lines.append("  %-16s %s" % (name, run.latest.get(name, "-")[:90]))
    return lines


def or_dash(value):
    return "-" if value is None else value


def one_line(run, elapsed):
    s = run.status
    total, today, _ = run.damage()
    return ("t=%4.0fs cpu-big %s tj_cpu %s model %s cycles %d damage run %.2f today %s lifetime %s"
            % (elapsed, celsius(s.get("zone.cpu-big")).strip(), celsius(run.latest.get("tj_cpu")).strip(),
               run.model(), len(run.cycles), run.run_damage(), or_dash(today), or_dash(total)))


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--tree", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--daemon-pid", type=int, required=True)
    ap.add_argument("--sim-pid", type=int, required=True)
    ap.add_argument("--seconds", type=float, default=60)
    args = ap.parse_args()

    tty = sys.stdout.isatty()
    run = Run(args.tree, args.log)
    start = time.monotonic()
    last_line = -1e9
    daemon_died = False
    if tty:
        sys.stdout.write("\x1b[2J\x1b[?25l")
    try:
        while True:
            elapsed = time.monotonic() - start
            run.refresh()
            daemon_up = dd.process_alive(args.daemon_pid)
            sim_up = dd.process_alive(args.sim_pid)
            if tty:
                state = "running" if daemon_up else "\x1b[31mgone\x1b[0m"
                frame = screen(run, elapsed, int(args.seconds), state)
                sys.stdout.write("\x1b[H" + "".join(l + "\x1b[K\n" for l in frame) + "\x1b[J")
                sys.stdout.flush()
            elif elapsed - last_line >= 5:
                print(one_line(run, elapsed), flush=True)
                last_line = elapsed
            if not daemon_up:
                daemon_died = True
                break
            if not sim_up or elapsed >= args.seconds:
                break
            time.sleep(0.5)
    except KeyboardInterrupt:
        pass
    finally:
        if tty:
            sys.stdout.write("\x1b[?25h")
    run.refresh()
    print(one_line(run, time.monotonic() - start), flush=True)
    if daemon_died:
        print("demo: the daemon exited before the end of the run", file=sys.stderr)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main())
