#!/usr/bin/python3
"""quon-thermal-record: records a phone's thermal zones over adb into the trace
CSV that quon-thermal-replay reads."""
import argparse
import os
import queue
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from adb_device import DeviceError, choose_serial, find_adb, shell_command  # noqa: E402
from device_pull import pull_device  # noqa: E402
from trace_csv import TraceWriter, clean_name, column_names, is_whole  # noqa: E402

PROG = "quon-thermal-record"
LOOP_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "device_loop.sh")
HEADER_TIMEOUT_S = 30
# Exit statuses.
OK, USAGE, NO_DEVICE, DISCONNECTED = 0, 1, 2, 3


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Records every thermal zone of a phone over adb, one row per interval, stamped with the "
                    "phone's boot-time clock, as the trace CSV quon-thermal-replay --trace reads: time_ms, then "
                    "one column per zone type in millidegrees (a type that occurs again: TYPE#1, TYPE#2 in zone "
                    "order; a failed read: an empty cell).",
        epilog="Exit status: 0 recorded (the duration passed or Ctrl-C), 1 bad usage or output file, 2 no adb or "
               "no usable device, 3 the device went away while recording (the rows so far are kept).")
    p.add_argument("--serial", help="the device's serial (adb -s); needed when several are connected")
    p.add_argument("--interval", type=int, default=1000, metavar="MS", help="sampling period in ms (default 1000)")
    p.add_argument("--duration", type=float, default=0, metavar="S",
                   help="seconds of phone time to record; 0 = until Ctrl-C (default)")
    p.add_argument("--out", metavar="FILE", help="the trace; a name ending in .gz is compressed")
    p.add_argument("--pull-device", metavar="DIR",
                   help="first copy the zones' type and trip_point_* files and, where readable, the configuration, "
                        "the boot temperature record and the lifespan driver's reserved and time_spec_info into "
                        "DIR as a device tree (for quon-thermal-replay --check FILE --zones DIR)")
    p.add_argument("--quiet", action="store_true", help="no progress line")
    args = p.parse_args(argv)
    if args.interval < 10 or args.interval > 3600000:
        p.error("--interval must be a whole number of ms from 10 to 3600000")
    if not args.duration >= 0 or args.duration == float("inf"):
        p.error("--duration must be 0 or more seconds")
    if args.out is None and args.pull_device is None:
        p.error("nothing to do: give --out FILE, --pull-device DIR or both")
    if args.out is not None:
        parent = os.path.dirname(os.path.abspath(args.out))
        if not os.path.isdir(parent):
            p.error(f"--out {args.out}: the folder {parent} does not exist")
    return args


def loop_script(interval_ms):
    """The phone-side loop with its comments left out (less to send)."""
    with open(LOOP_SCRIPT, encoding="utf-8") as f:
        lines = [l for l in f.read().splitlines() if l.strip() and not l.lstrip().startswith("#")]
    return "\n".join(lines).replace("@INTERVAL_MS@", str(int(interval_ms))) + "\n"


def uptime_ms(text):
    """'12345.67' -> 12345670; None when it is not such a number."""
    whole, _, frac = text.partition(".")
    if not whole.isdigit() or not (frac == "" or frac.isdigit()):
        return None
    return int(whole) * 1000 + int((frac + "000")[:3])


class Stop:
    """Set by Ctrl-C, SIGTERM and SIGHUP: the recording ends cleanly."""

    def __init__(self):
        self.signal = None
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(sig, self._handle)

    def _handle(self, signum, _frame):
        self.signal = signum


class Progress:
    def __init__(self, enabled):
        self.enabled = enabled
        self.shown = False

    def show(self, elapsed_s, rows, hottest):
        if not self.enabled:
            return
        h, rest = divmod(int(elapsed_s), 3600)
        text = f"recording {h:02d}:{rest // 60:02d}:{rest % 60:02d}  {rows} rows"
        if hottest is not None:
            text += f"  hottest {hottest[0]} {hottest[1] / 1000:.1f} °C"
        sys.stderr.write("\r" + text.ljust(70)[:100])
        sys.stderr.flush()
        self.shown = True

    def end(self):
        if self.shown:
            sys.stderr.write("\n")
            self.shown = False


def say(text):
    print(f"{PROG}: {text}", file=sys.stderr)


def start_reader(stream):
    """Lines of the adb process on a queue; None at its end."""
    lines = queue.Queue()

    def run():
        for raw in stream:
            lines.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
        lines.put(None)

    threading.Thread(target=run, daemon=True).start()
    return lines


class Recording:
    def __init__(self, args, adb, serial, stop):
        self.args = args
        self.adb = adb
        self.serial = serial
        self.stop = stop
        self.writer = None
        self.columns = []
        self.first_ms = None
        self.last_ms = None
        self.progress = Progress(not args.quiet and sys.stderr.isatty())

    def next_line(self, lines, timeout_s):
        """The next line, None at the end, "" when a stop was asked for,
        TimeoutError when the device went quiet."""
        deadline = time.monotonic() + timeout_s
        while self.stop.signal is None:
            try:
                return lines.get(timeout=min(0.2, max(0.0, deadline - time.monotonic())))
            except queue.Empty:
                if time.monotonic() >= deadline:
                    raise TimeoutError from None
        return ""

    def read_header(self, lines):
        zones = []
        while True:
            line = self.next_line(lines, HEADER_TIMEOUT_S)
            if line is None or line == "":
                return None
            if line.startswith("E "):
                raise DeviceError(f"on the device: {line[2:]}")
            if line == "H":
                return zones
            if line.startswith("Z "):
                directory, _, zone_type = line[2:].partition(" ")
                zones.append((directory, zone_type))

    def open_trace(self, zones):
        types = []
        for directory, zone_type in zones:
            name = clean_name(zone_type, directory)
            if name != zone_type:
                say(f"{directory}: type {zone_type!r} recorded as column {name!r}")
            types.append(name)
        self.columns = column_names(types)
        for (directory, _), name, column in zip(zones, types, self.columns):
            if column != name:
                say(f"{directory}: its type occurs again, recorded as column {column!r}")
        self.writer = TraceWriter(self.args.out, self.columns)

    def take(self, line):
        """Writes one pass line; False once the duration is over."""
        if not line.startswith("T "):
            return True
        stamp, *cells = line[2:].split(",")
        now = uptime_ms(stamp.strip())
        if now is None or len(cells) != len(self.columns) or (self.last_ms is not None and now < self.last_ms):
            return True  # a line cut short by a disconnect, or garbled
        if self.first_ms is None:
            self.first_ms = now
        if self.args.duration > 0 and now - self.first_ms >= self.args.duration * 1000:
            return False
        cells = [c.strip() if is_whole(c.strip()) else "" for c in cells]
        self.writer.row(now, cells)
        self.last_ms = now
        hottest = None
        for name, c in zip(self.columns, cells):
            if c and (hottest is None or int(c) > hottest[1]):
                hottest = (name, int(c))
        self.progress.show((now - self.first_ms) / 1000, self.writer.rows, hottest)
        return True

    def run(self):
        """Records until the end; returns the exit status."""
        script = loop_script(self.args.interval)
        proc = subprocess.Popen(shell_command(self.adb, self.serial, script), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        errors = []
        error_reader = threading.Thread(target=lambda: errors.extend(proc.stderr), daemon=True)
        error_reader.start()
        lines = start_reader(proc.stdout)
        quiet_s = max(15.0, 5 * self.args.interval / 1000)
        gone = None
        try:
            zones = self.read_header(lines)
            if zones is None and self.stop.signal is None:
                gone = "the device closed the shell before listing its zones"
            elif zones is not None:
                self.open_trace(zones)
                while True:
                    try:
                        line = self.next_line(lines, quiet_s)
                    except TimeoutError:
                        gone = f"no data from the device for {quiet_s:g} s"
                        break
                    if line is None:
                        gone = "the connection ended"
                        break
                    if line == "" or not self.take(line):
                        break
        except TimeoutError:
            gone = f"the device did not answer within {HEADER_TIMEOUT_S} s"
        finally:
            self.progress.end()
            if self.writer is not None:
                self.writer.close()
            end_process(proc)
            error_reader.join(timeout=2)
        adb_said = b"".join(errors).decode("utf-8", "replace").strip().splitlines()
        if gone is not None:
            detail = f" (adb: {adb_said[-1]})" if adb_said else ""
            if self.writer is None:
                say(f"device {self.serial}: {gone}{detail}; nothing recorded")
                return NO_DEVICE
            say(f"device {self.serial} went away: {gone}{detail}. {self.args.out} is complete with the "
                f"{self.writer.rows} rows recorded{self.span()}")
            return DISCONNECTED
        if self.writer is not None:
            why = "stopped" if self.stop.signal is not None else "done"
            say(f"{why}: {self.writer.rows} rows{self.span()} in {self.args.out}")
        return OK

    def span(self):
        if self.first_ms is None or self.last_ms is None:
            return ""
        return f" over {(self.last_ms - self.first_ms) / 1000:.1f} s of phone time"


def end_process(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=3)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main(argv):
    # The progress line's degree sign on a terminal that cannot show it.
    sys.stderr.reconfigure(errors="backslashreplace")
    args = parse_args(argv)
    stop = Stop()
    try:
        adb = find_adb()
        serial = choose_serial(adb, args.serial)
        if args.pull_device is not None:
            pull_device(adb, serial, args.pull_device, say)
        if args.out is None or stop.signal is not None:
            return OK
        say(f"recording {serial} every {args.interval} ms into {args.out}"
            + (f" for {args.duration:g} s" if args.duration > 0 else " until Ctrl-C"))
        return Recording(args, adb, serial, stop).run()
    except DeviceError as e:
        say(str(e))
        return NO_DEVICE
    except OSError as e:
        say(str(e))
        return USAGE


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
