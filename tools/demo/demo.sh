#!/usr/bin/env bash
# make demo: the daemon's main job on a simulated handset, watched live.
#
# Starts build/quon-thermal-sim (scenario "demo") and build/quon-thermal on its
# device tree, shows what happens for DEMO_SECONDS seconds (default 60) or
# until Ctrl-C, then stops both and writes build/demo/: run.csv, cycles.csv,
# blocks.csv and demo.png. The tree, the daemon's log and the simulator's
# files stay in build/demo/tree for a closer look.
#
# DEMO_SEED picks the run (default 1); DEMO_RESERVED=T,D starts the driver's
# reserved record with lifetime damage T and today's damage D, as a device in
# use would have it ("" for a new device).
set -uo pipefail
cd "$(dirname "$0")/../.."

BUILD_DIR=${BUILD_DIR:-build}
DEMO_SECONDS=${DEMO_SECONDS:-60}
DEMO_SEED=${DEMO_SEED:-1}
DEMO_RESERVED=${DEMO_RESERVED-48213,37}

root=$(pwd)
out="$root/$BUILD_DIR/demo"
tree="$out/tree"
sim="$root/$BUILD_DIR/quon-thermal-sim"
daemon="$root/$BUILD_DIR/quon-thermal"
for exe in "$sim" "$daemon"; do
  if [[ ! -x "$exe" ]]; then
    echo "demo: $exe is missing; run make build first" >&2
    exit 1
  fi
done
if ! [[ "$DEMO_SECONDS" =~ ^[0-9]+$ ]] || [[ "$DEMO_SECONDS" -lt 1 ]]; then
  echo "demo: DEMO_SECONDS must be a whole number of seconds" >&2
  exit 1
fi

rm -rf "$out"
mkdir -p "$out"

sim_pid=""
daemon_pid=""
stop_all() {
  # The daemon ignores SIGTERM by design.
  [[ -n "$daemon_pid" ]] && kill -KILL "$daemon_pid" 2>/dev/null
  [[ -n "$daemon_pid" ]] && wait "$daemon_pid" 2>/dev/null
  daemon_pid=""
  if [[ -n "$sim_pid" ]]; then
    kill -TERM "$sim_pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  sim_pid=""
}
trap stop_all EXIT
# Ctrl-C ends the live view; the script goes on to stop everything and write the results.
trap ':' INT

reserved_args=()
[[ -n "$DEMO_RESERVED" ]] && reserved_args=(--reserved "$DEMO_RESERVED")
# The simulator outlives the view by a margin; the script stops it earlier.
"$sim" --dir "$tree" --scenario demo --seed "$DEMO_SEED" --duration $((DEMO_SECONDS + 30)) \
  --record-trace "$out/trace.csv" --quiet "${reserved_args[@]}" >"$out/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do
  [[ -e "$tree/sim/ready" ]] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ ! -e "$tree/sim/ready" ]]; then
  echo "demo: the simulated device did not come up:" >&2
  cat "$out/sim.out" >&2
  exit 1
fi

# The daemon finds its absolute paths under QUON_THERMAL_ROOT; a relative path
# in a configuration is taken from its working directory, which is / on the
# handset and the tree here.
(cd "$tree" && exec env QUON_THERMAL_ROOT="$tree" QUON_THERMAL_PROPERTIES="$tree/sim/properties" \
  QUON_THERMAL_LOG_FILE="$tree/daemon.log" "$daemon") >"$out/daemon.out" 2>&1 &
daemon_pid=$!

view_status=0
/usr/bin/python3 tools/demo/demo_view.py --tree "$tree" --log "$tree/daemon.log" --daemon-pid "$daemon_pid" \
  --sim-pid "$sim_pid" --seconds "$DEMO_SECONDS" || view_status=$?
stop_all

if ! /usr/bin/python3 tools/demo/demo_report.py --tree "$tree" --log "$tree/daemon.log" --trace "$out/trace.csv" --out "$out"; then
  echo "demo: could not write the results" >&2
  exit 1
fi
echo
echo "demo: results in $BUILD_DIR/demo/"
echo "  demo.png    zones and junction estimates with the closed cycles; the day's damage blocks"
echo "  run.csv     the run, one row per 250 ms tick"
echo "  cycles.csv  every closed cycle the daemon counted"
echo "  blocks.csv  the day's damage blocks around the run"
echo "  tree/       the device tree, tree/daemon.log, tree/sim/nodes.log"
if [[ $view_status -ne 0 ]]; then
  echo "demo: the daemon stopped during the run; see $BUILD_DIR/demo/daemon.out and tree/daemon.log" >&2
  exit 1
fi
exit 0
