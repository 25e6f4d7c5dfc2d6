"""What the demo reads back from a run: the simulator's files and the daemon's log.

The simulator (build/quon-thermal-sim) keeps, in <tree>/sim/:
  status     key=value lines, rewritten every tick
  nodes.log  "<model ms>\t<device path>\t<text>" for every write to param and
             to the nodes the configuration names
and the daemon writes its log to the file named by QUON_THERMAL_LOG_FILE.
"""

import os
import re
import struct
import xml.etree.ElementTree as ET

NODE_DIR = "/sys/kernel/quon_thermal/"
TIME_SPEC = "proc/thermal_lifespan/time_spec_info"
RESERVED = "proc/thermal_lifespan/reserved"
CONFIG = "vendor/etc/pem/thermal_config.xml"
BLOCKS_PER_DAY = 576
BLOCK_MINUTES = 2.5

# calcu temp:S/M/E time:tS/tM/tE interval:... maxTemp:... tempDiff:... damage:D reduced:... total:T
CYCLE_RE = re.compile(
    r"calcu temp:(-?\d+)/(-?\d+)/(-?\d+) time:(-?\d+)/(-?\d+)/(-?\d+) interval:([\d.]+)"
    r" maxTemp:([\d.-]+) tempDiff:([\d.-]+) damage:([\d.eE+-]+) reduced:[\d.eE+-]+ total:([\d.eE+-]+)")


def read_status(tree):
    status = {}
    try:
        with open(os.path.join(tree, "sim", "status"), encoding="utf-8") as f:
            for line in f:
                key, sep, value = line.rstrip("\n").partition("=")
                if sep:
                    status[key] = value
    except OSError:
        pass
    return status


def read_junctions(tree):
    """(name, node name, is a temperature) of every junction of the tree's configuration, in order.

    A junction whose inputs are all selectors (sources 100 to 999) passes a
    vote's model number on rather than a temperature.
    """
    try:
        junctions = ET.parse(os.path.join(tree, CONFIG)).getroot().find("junctions")
    except (OSError, ET.ParseError):
        return []
    found = []
    for element in junctions if junctions is not None else []:
        m = re.fullmatch(r"junction_temp(\d+)", element.tag)
        if not m or not element.get("name"):
            continue
        formula = element.find("junction_temp_calculation_operators")
        sources = formula.get("input_sensor", "") if formula is not None else ""
        try:
            numbers = [int(v) for v in sources.split(",") if v.strip()]
        except ValueError:
            numbers = []
        temperature = not numbers or not all(100 <= n < 1000 for n in numbers)
        found.append((int(m.group(1)), element.get("name"), node_name(element.get("write_path", "")), temperature))
    return [f[1:] for f in sorted(found)]


def node_name(path):
    return path[len(NODE_DIR):] if path.startswith(NODE_DIR) else path


class Tail:
    """Reads a growing text file line by line from where it stopped."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = ""

    def new_lines(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
                self.offset += len(data)
        except OSError:
            return []
        text = self.partial + data.decode("utf-8", "replace")
        lines = text.split("\n")
        self.partial = lines.pop()
        return lines


def parse_node_line(line):
    """(model ms, device path, text) of a nodes.log line, or None."""
    parts = line.split("\t", 2)
    if len(parts) != 3:
        return None
    try:
        return int(parts[0]), parts[1], parts[2]
    except ValueError:
        return None


def parse_cycle(line):
    """The figures of one closed cycle from a daemon log line, or None."""
    m = CYCLE_RE.search(line)
    if not m:
        return None
    g = m.groups()
    return {
        "temps": (int(g[0]), int(g[1]), int(g[2])),
        "boot_s": (int(g[3]), int(g[4]), int(g[5])),
        "interval_s": float(g[6]),
        "max_temp": float(g[7]),
        "range": float(g[8]),
        "damage": float(g[9]),
        "total": float(g[10]),
    }


def read_time_spec(tree):
    """The 576 day blocks the daemon last sent (thousandths of a damage unit), or None."""
    try:
        with open(os.path.join(tree, TIME_SPEC), "rb") as f:
            data = f.read(BLOCKS_PER_DAY * 4)
    except OSError:
        return None
    if len(data) < BLOCKS_PER_DAY * 4:
        return None
    return list(struct.unpack("<%di" % BLOCKS_PER_DAY, data))


def read_reserved(tree):
    """The reserved record's seven fields as a dict, or None."""
    try:
        with open(os.path.join(tree, RESERVED), "rb") as f:
            data = f.read(56)
    except OSError:
        return None
    if len(data) < 56:
        return None
    names = ("checkTag", "activationTime", "totalDamageFromActivation", "totalDamageToday",
             "totalDamageThisMonth", "lastDailyUpdateTime", "lastMonthlyUpdateTime")
    return dict(zip(names, struct.unpack("<7Q", data)))


def report_values(text):
    """The numbers of a "data:a,b,c" report line, or None."""
    if not text.startswith("data:"):
        return None
    try:
        return [int(v) for v in text[5:].split(",") if v != ""]
    except ValueError:
        return None


def process_alive(pid):
    """True while the process runs; a zombie counts as gone."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return False
    return state not in ("Z", "X")
