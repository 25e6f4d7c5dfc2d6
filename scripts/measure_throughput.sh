#!/usr/bin/env bash
# Rows per second of quon-thermal-replay on examples/thermal_config.xml with a
# generated trace of one row per second (ROWS rows, default 5,000,000: 58 days).
# The trace is generated once into WORK_DIR and reused; the replay runs RUNS
# times (default 3) and the fastest run counts, since other load on the machine
# only ever slows a run down.
#
#   BUILD_DIR=build scripts/measure_throughput.sh
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
ROWS=${ROWS:-5000000}
RUNS=${RUNS:-3}
WORK_DIR=${WORK_DIR:-$BUILD_DIR/replay-throughput}
replay="$BUILD_DIR/quon-thermal-replay"
config=examples/thermal_config.xml

if [[ ! -x "$replay" ]]; then
  echo "measure_throughput: $replay is missing; build it first (make build)" >&2
  exit 1
fi
mkdir -p "$WORK_DIR"
trace="$WORK_DIR/trace-$ROWS.csv"
if [[ ! -s "$trace" ]]; then
  echo "generating $ROWS rows into $trace ..."
  python3 scripts/gen_trace.py "$ROWS" "$trace"
fi

best=""
for run in $(seq "$RUNS"); do
  start=$(date +%s%N)
  "$replay" --config "$config" --trace "$trace" --out "$WORK_DIR/out" --quiet --no-plot
  end=$(date +%s%N)
  ns=$((end - start))
  echo "run $run: $(awk -v ns="$ns" 'BEGIN { printf "%.2f s", ns / 1e9 }')"
  if [[ -z "$best" || "$ns" -lt "$best" ]]; then best=$ns; fi
done
passes=$(sed -n 's/^passes: \([0-9]*\).*/\1/p' "$WORK_DIR/out/summary.txt")
cycles=$(sed -n 's/^cycles: \([0-9]*\).*/\1/p' "$WORK_DIR/out/summary.txt")
awk -v ns="$best" -v rows="$ROWS" -v passes="$passes" -v cycles="$cycles" 'BEGIN {
  printf "%d rows, %d passes, %d closed cycles in %.2f s: %.0f rows per second\n", rows, passes, cycles, ns / 1e9,
         rows / (ns / 1e9)
}'
