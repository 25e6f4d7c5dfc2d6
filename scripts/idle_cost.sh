#!/usr/bin/env bash
# idle_cost.sh: what the running daemon costs the handset between its passes.
#
#   scripts/idle_cost.sh [CONFIG]
#
# Runs $BUILD_DIR/quon-thermal-sim (BUILD_DIR=build) with CONFIG (default
# examples/thermal_config.xml) and $BUILD_DIR/quon-thermal on its device tree,
# waits until polling has started, then measures for IDLE_SECONDS seconds
# (default 60):
#   - context switches per second of each thread (voluntary + nonvoluntary,
#     from /proc/PID/task/*/status), beside the wake-ups its work requires: the
#     polling thread once per due period, the heavy thread once per pass, the
#     light thread once per report written (counted from the simulator's log
#     of node writes);
#   - private memory (Private_Clean + Private_Dirty of /proc/PID/smaps_rollup)
#     at the end, against 2 MiB.
# Exit status: 0 measured and within the goals, 1 a goal missed, 2 set-up error.
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
IDLE_SECONDS=${IDLE_SECONDS:-60}
config=${1:-examples/thermal_config.xml}
sim="$BUILD_DIR/quon-thermal-sim"
daemon="$BUILD_DIR/quon-thermal"
for exe in "$sim" "$daemon"; do
  [[ -x "$exe" ]] || { echo "idle_cost: $exe is missing; build it first" >&2; exit 2; }
done
[[ -f "$config" ]] || { echo "idle_cost: no configuration $config" >&2; exit 2; }
[[ "$IDLE_SECONDS" =~ ^[0-9]+$ && "$IDLE_SECONDS" -ge 1 ]] ||
  { echo "idle_cost: IDLE_SECONDS must be a whole number of seconds" >&2; exit 2; }
[[ -x /usr/bin/python3 ]] || { echo "idle_cost: /usr/bin/python3 is not installed" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quon-idle-XXXXXX")
tree="$work/tree"
sim_pid=""
daemon_pid=""
cleanup() {
  # The daemon ignores SIGTERM by design.
  [[ -n "$daemon_pid" ]] && kill -KILL "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
  if [[ -n "$sim_pid" ]]; then
    kill -TERM "$sim_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$sim" --dir "$tree" --config "$config" --duration $((IDLE_SECONDS + 120)) --quiet >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [[ -e "$tree/sim/ready" ]] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -e "$tree/sim/ready" ]] || { echo "idle_cost: the simulated device did not come up:" >&2; cat "$work/sim.out" >&2; exit 2; }

daemon_abs=$(cd "$(dirname "$daemon")" && pwd)/$(basename "$daemon")
(cd "$tree" && exec env QUON_THERMAL_ROOT="$tree" QUON_THERMAL_PROPERTIES="$tree/sim/properties" \
  QUON_THERMAL_LOG_FILE="$work/daemon.log" "$daemon_abs") >"$work/daemon.out" 2>&1 &
daemon_pid=$!

# Polling starts some seconds after the boot replay; the first pass follows.
started=0
for _ in $(seq 600); do
  grep -q "start polling!" "$work/daemon.log" 2>/dev/null && { started=1; break; }
  kill -0 "$daemon_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ $started -eq 0 ]]; then
  echo "idle_cost: the daemon did not start polling:" >&2
  tail -n 20 "$work/daemon.log" >&2 2>/dev/null
  exit 2
fi
sleep 2

snapshot() {
  for status in /proc/"$daemon_pid"/task/*/status; do
    awk -v tid="$(basename "$(dirname "$status")")" '
      /^Name:/ { name = $2 }
      /^voluntary_ctxt_switches:/ { v = $2 }
      /^nonvoluntary_ctxt_switches:/ { n = $2 }
      END { print tid, name, v, n }' "$status" 2>/dev/null
  done
}
start_ms=$(date +%s%3N)
snapshot >"$work/before"
nodes_before=$(wc -l <"$tree/sim/nodes.log" 2>/dev/null || echo 0)
sleep "$IDLE_SECONDS"
snapshot >"$work/after"
end_ms=$(date +%s%3N)
tail -n +"$((nodes_before + 1))" "$tree/sim/nodes.log" >"$work/nodes_window" 2>/dev/null
rollup=$(cat /proc/"$daemon_pid"/smaps_rollup 2>/dev/null)
kill -0 "$daemon_pid" 2>/dev/null || { echo "idle_cost: the daemon ended during the measurement" >&2; exit 2; }

/usr/bin/python3 - "$config" "$work/before" "$work/after" "$work/nodes_window" "$start_ms" "$end_ms" "$rollup" <<'EOF'
import sys
import xml.etree.ElementTree as ET
config, before_path, after_path, nodes_path = sys.argv[1:5]
seconds = (int(sys.argv[6]) - int(sys.argv[5])) / 1000.0
rollup = sys.argv[7]

root = ET.parse(config).getroot()
interval_text = (root.findtext("junctions/interval") or "5").strip()
interval = int(interval_text) if interval_text.isdigit() else 5
period_ms = interval * 1000
# The polling thread sleeps at most 5000 ms at a time.
polling_wakes = -(-period_ms // 5000) / interval
report_paths = set()
report = root.find("data_report")
n = 0
while report is not None and report.find("report%d" % n) is not None:
    para = report.find("report%d/para" % n)
    if para is not None and para.get("path"):
        report_paths.add(para.get("path"))
    n += 1
reports = 0
for line in open(nodes_path, errors="replace"):
    parts = line.rstrip("\n").split("\t")
    if len(parts) >= 3 and parts[1] in report_paths and parts[2].startswith("data:"):
        reports += 1

def load(path):
    rows = {}
    for line in open(path):
        tid, name, v, nv = line.split()
        rows[tid] = (name, int(v), int(nv))
    return rows
before, after = load(before_path), load(after_path)
expected = {"PollingProcess": polling_wakes, "HeavyTask": 1.0 / interval, "LightTask": reports / seconds}
print("idle cost of the daemon on %s over %.1f s (interval %d s, %d report lines written):" %
      (config, seconds, interval, reports))
print("  %-16s %10s %10s %10s %10s" % ("thread", "vol/s", "nonvol/s", "total/s", "work/s"))
missed = []
total = 0.0
for tid in sorted(after, key=int):
    name, v1, n1 = after[tid]
    _, v0, n0 = before.get(tid, (name, 0, 0))
    vol, nonvol = (v1 - v0) / seconds, (n1 - n0) / seconds
    total += vol + nonvol
    work = expected.get(name)
    print("  %-16s %10.2f %10.2f %10.2f %10s" % (name, vol, nonvol, vol + nonvol,
                                                "%.2f" % work if work is not None else "0"))
    # One voluntary switch per wake-up; a tenth of a switch per second of slack
    # for the preemptions of a shared machine.
    allowed = (work or 0.0) * 1.05 + 0.1
    if vol > allowed:
        missed.append("%s wakes %.2f times a second, its work needs %.2f" % (name, vol, work or 0.0))
print("  %-16s %32.2f" % ("all threads", total))
fields = {}
for line in rollup.splitlines():
    parts = line.split()
    if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
        fields[parts[0][:-1]] = int(parts[1])
private_kib = fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)
print("  private memory %.2f MiB (clean %d KiB, dirty %d KiB; Rss %d KiB, Pss %d KiB)" %
      (private_kib / 1024.0, fields.get("Private_Clean", 0), fields.get("Private_Dirty", 0),
       fields.get("Rss", 0), fields.get("Pss", 0)))
if private_kib > 2048:
    missed.append("private memory %.2f MiB is above 2 MiB" % (private_kib / 1024.0))
if missed:
    print("idle_cost: MISSED: " + "; ".join(missed))
    sys.exit(1)
print("idle_cost: OK")
EOF
