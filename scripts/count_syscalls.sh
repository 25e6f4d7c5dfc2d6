#!/usr/bin/env bash
# count_syscalls.sh: the system calls of one junction pass of the running daemon.
#
#   scripts/count_syscalls.sh [--daemon PATH] [CONFIG]
#
# Builds a fake device for CONFIG (default examples/bench_config.xml): one
# thermal zone per real input, at a constant plausible temperature, and an
# empty file for every node the configuration writes. Runs the daemon
# (default $BUILD_DIR/quon-thermal, BUILD_DIR=build) on it under strace until
# its heavy thread has run four passes, then counts the system calls that
# thread made in the last complete pass, from its wake-up to its last node write
# (the first pass opens a history epoch and logs it, so it is not the one
# counted; the listeners of the pass's publication run after it).
#
# A steady pass must make exactly one positioned read at offset 0 per real
# input and one open, write and close per junction node, nothing else.
# Constant temperatures close no thermal cycle, so the damage accounting that
# runs inside the pass's publication adds no call of its own.
#
# Exit status: 0 as expected, 1 not as expected or no pass seen, 2 usage or
# set-up error, 77 the count cannot be taken here (ptrace not permitted, or
# the daemon is not a native executable).
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
daemon="$BUILD_DIR/quon-thermal"
config="examples/bench_config.xml"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --daemon) daemon="$2"; shift 2 ;;
    -h|--help) sed -n '2,22p' "$0"; exit 0 ;;
    *) config="$1"; shift ;;
  esac
done
[[ -x "$daemon" ]] || { echo "count_syscalls: $daemon is missing; build it first" >&2; exit 2; }
[[ -f "$config" ]] || { echo "count_syscalls: no configuration $config" >&2; exit 2; }
command -v strace >/dev/null || { echo "count_syscalls: strace is not installed (scripts/bootstrap.sh systest)" >&2; exit 2; }
[[ -x /usr/bin/python3 ]] || { echo "count_syscalls: /usr/bin/python3 is not installed" >&2; exit 2; }

if ! probe=$(strace -qq -o /dev/null true 2>&1); then
  echo "count_syscalls: SKIP: ptrace is not permitted here: $probe" >&2
  exit 77
fi
if ! /usr/bin/python3 - "$daemon" <<'EOF'
import os, sys
machines = {"x86_64": 62, "aarch64": 183, "armv7l": 40, "armv8l": 40, "i686": 3, "i386": 3}
with open(sys.argv[1], "rb") as f:
    head = f.read(20)
host = machines.get(os.uname().machine)
sys.exit(0 if head[:4] != b"\x7fELF" or host is None or int.from_bytes(head[18:20], "little") == host else 1)
EOF
then
  echo "count_syscalls: SKIP: $daemon is not a native executable; under an emulator the calls traced are the emulator's" >&2
  exit 77
fi

tree=$(mktemp -d "${TMPDIR:-/tmp}/quon-syscalls-XXXXXX")
strace_pid=""
daemon_pid=""
cleanup() {
  # The daemon ignores SIGTERM by design; it may not be known yet as strace's child.
  if [[ -z "$daemon_pid" && -n "$strace_pid" && -r /proc/$strace_pid/task/$strace_pid/children ]]; then
    read -r daemon_pid _ </proc/$strace_pid/task/$strace_pid/children || true
  fi
  [[ -n "$daemon_pid" ]] && kill -KILL "$daemon_pid" 2>/dev/null
  [[ -n "$strace_pid" ]] && pkill -KILL -P "$strace_pid" 2>/dev/null
  if [[ -n "$strace_pid" ]]; then
    kill -KILL "$strace_pid" 2>/dev/null
    wait "$strace_pid" 2>/dev/null
  fi
  [[ -n "${KEEP_TREE:-}" ]] || rm -rf "$tree"
}
trap cleanup EXIT

# The fake device; prints the number of real inputs read on every pass, of
# those whose cached reading may serve a pass, and of junction nodes.
if ! read -r sensors optional nodes < <(/usr/bin/python3 - "$config" "$tree" <<'EOF'
import os, re, sys
import xml.etree.ElementTree as ET
config, tree = sys.argv[1], sys.argv[2]
root = ET.parse(config).getroot()
junctions = root.find("junctions")
if junctions is None:
    sys.exit("no junctions element")

def put(path, text=""):
    host = tree + path
    os.makedirs(os.path.dirname(host), exist_ok=True)
    with open(host, "w") as f:
        f.write(text)

def numbered(parent, prefix, first):
    n = first
    while parent.find(prefix + str(n)) is not None:
        yield parent.find(prefix + str(n))
        n += 1

interval = junctions.findtext("interval", "5").strip()
period = int(interval) * 1000 if interval.isdigit() else 5000
sensors = optional = 0
for number, sensor in enumerate(numbered(junctions, "sensor", 0)):
    # A reading younger than its tolerance is reused: with a tolerance not
    # below the period the zone may be read only every other pass.
    if int(sensor.get("tolerance", "0")) >= period:
        optional += 1
    low, high = int(sensor.get("range_low", "0")), int(sensor.get("range_high", "0"))
    factor = int(sensor.get("prop_value", "1")) or 1
    scaled = (low + high) // 2
    raw = scaled * factor if sensor.get("prop_func") == "/" else scaled // factor
    zone = "/sys/devices/virtual/thermal/thermal_zone%d" % number
    put(zone + "/type", sensor.get("name", "") + "\n")
    put(zone + "/temp", "%d\n" % raw)
    sensors += 1
nodes = 0
for junction in numbered(junctions, "junction_temp", 0):
    if junction.get("write_path"):
        put(junction.get("write_path"))
        nodes += 1
# Every other node the configuration writes exists too, so nothing fails and logs.
for element in root.iter():
    for attribute in ("write_path", "path"):
        value = element.get(attribute)
        if value and value.startswith("/") and not os.path.exists(tree + value):
            put(value)
put("/vendor/etc/pem/thermal_config.xml", open(config).read())
put("/props", "sys.boot_completed=1\n")
print(sensors - optional, optional, nodes)
EOF
); then
  echo "count_syscalls: cannot build a device for $config" >&2
  exit 2
fi
if [[ $((sensors + optional)) -lt 1 ]]; then
  echo "count_syscalls: $config has no real inputs" >&2
  exit 2
fi

daemon_abs=$(cd "$(dirname "$daemon")" && pwd)/$(basename "$daemon")
(cd "$tree" && exec env QUON_THERMAL_ROOT="$tree" QUON_THERMAL_PROPERTIES="$tree/props" \
  QUON_THERMAL_LOG_FILE="$tree/daemon.log" strace -f -qq -o "$tree/trace" "$daemon_abs") &
strace_pid=$!

# The daemon is strace's child; its heavy thread is named HeavyTask.
heavy=""
# Sanitized builds start slowly under strace.
for _ in $(seq 600); do
  if [[ -z "$daemon_pid" && -r /proc/$strace_pid/task/$strace_pid/children ]]; then
    read -r daemon_pid _ </proc/$strace_pid/task/$strace_pid/children || true
  fi
  # strace's first child may be a short-lived helper of its own: look again once it is gone.
  if [[ -n "$daemon_pid" && ! -d /proc/$daemon_pid/task ]]; then
    daemon_pid=""
  fi
  if [[ -n "$daemon_pid" ]]; then
    for comm in /proc/"$daemon_pid"/task/*/comm; do
      [[ "$(cat "$comm" 2>/dev/null)" == HeavyTask ]] && heavy=$(basename "$(dirname "$comm")")
    done
  fi
  [[ -n "$heavy" ]] && break
  kill -0 "$strace_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$heavy" ]]; then
  echo "count_syscalls: the daemon did not start its heavy thread" >&2
  [[ -f "$tree/daemon.log" ]] && tail -n 20 "$tree/daemon.log" >&2
  exit 1
fi

# Polling starts about six seconds after start-up; then one pass a period. Four
# passes' worth of reads leave at least two complete passes after the first.
reads=0
for _ in $(seq 600); do
  reads=$(grep -c "^$heavy pread64(" "$tree/trace" 2>/dev/null)
  [[ "$reads" -ge $((4 * (sensors + optional))) ]] && break
  kill -0 "$daemon_pid" 2>/dev/null || break
  sleep 0.1
done
kill -KILL "$daemon_pid" 2>/dev/null
wait "$strace_pid" 2>/dev/null
daemon_pid=""
strace_pid=""

/usr/bin/python3 - "$tree/trace" "$heavy" "$sensors" "$optional" "$nodes" "$tree" <<'EOF'
import collections, re, sys
trace, heavy, tree = sys.argv[1], sys.argv[2], sys.argv[6]
sensors, optional, nodes = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
call = re.compile(r"^(\d+)\s+(?:<\.\.\. (\w+) resumed>|(\w+)\()(.*)$")
groups, group = [], []
for line in open(trace, errors="replace"):
    m = call.match(line)
    if not m or m.group(1) != heavy:
        continue  # another thread or a signal
    if m.group(2):
        # The second half of a call another thread's line interrupted: its
        # arguments go with the first half, already counted.
        if group and group[-1][0] == m.group(2) and "<unfinished" in group[-1][1]:
            group[-1] = (m.group(2), group[-1][1].split("<unfinished")[0] + m.group(4))
        continue
    name = m.group(3)
    if name == "futex":
        # Waiting for (or handing on) work ends a pass.
        if group:
            groups.append(group)
        group = []
    else:
        group.append((name, m.group(4)))
passes = [g for g in groups if any(name == "pread64" for name, _ in g)]
if len(passes) < 2:
    print("count_syscalls: FAIL: %d complete pass(es) traced, need two" % len(passes))
    sys.exit(1)
# The pass ends with its last node write (or, without nodes, its last read); what
# follows belongs to the listeners of the publication it ends with (damage
# accounting, reports), whose allocations may reach the kernel.
last = passes[-1]
end_call = "close" if nodes else "pread64"
end = max(i for i, (name, _) in enumerate(last) if name == end_call) + 1 if any(n == end_call for n, _ in last) else len(last)
counted, after = last[:end], last[end:]
counts = collections.Counter(name for name, _ in counted)
expected = {"pread64": (sensors, sensors + optional), "openat": (nodes, nodes), "write": (nodes, nodes),
            "close": (nodes, nodes)}
def shown(span):
    return "%d" % span[0] if span[0] == span[1] else "%d..%d" % span
print("system calls of one junction pass (heavy thread %s, the last of %d complete passes traced):" % (heavy, len(passes)))
for name in sorted(set(counts) | set(k for k, v in expected.items() if v[1])):
    print("  %-10s %4d   expected %s" % (name, counts.get(name, 0), shown(expected.get(name, (0, 0)))))
if optional:
    print("  (%d real input(s) with a tolerance not below the period may reuse a cached reading)" % optional)
if after:
    print("  (after the pass, its publication's listeners made %d call(s), not counted: %s)" %
          (len(after), ", ".join(sorted(set(name for name, _ in after)))))
problems = []
for name in set(counts) | set(expected):
    low, high = expected.get(name, (0, 0))
    if not low <= counts.get(name, 0) <= high:
        problems.append("%s: %d, expected %s" % (name, counts.get(name, 0), shown((low, high))))
for name, args in counted:
    if name == "pread64" and not re.search(r", 0\) += ", args):
        problems.append("a read not at offset 0: pread64(" + args.strip())
    if name == "openat" and tree not in args:
        problems.append("an open outside the device: openat(" + args.strip())
if problems:
    print("count_syscalls: FAIL: " + "; ".join(problems))
    for name, args in counted:
        print("    %s(%s" % (name, args.strip()))
    sys.exit(1)
print("count_syscalls: OK: %d reads and %d x open, write, close" % (counts["pread64"], nodes))
EOF
