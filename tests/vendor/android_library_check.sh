#!/usr/bin/env bash
# The Android build of libquon-thermal logs through liblog and reads and sets
# properties through libbase, both left to the dynamic linker, and carries none
# of the host backend: no environment switches, no log file, no properties file.
# Usage: android_library_check.sh NM LIBRARY
set -euo pipefail
nm=$1 lib=$2
fail=0
undefined=$("$nm" -D --undefined-only "$lib")
defined=$("$nm" -D --defined-only "$lib")
for sym in __android_log_write _ZN7android4base11GetProperty _ZN7android4base11SetProperty; do
  if ! grep -q " U ${sym}" <<<"$undefined"; then
    echo "$lib: $sym is not taken from the platform's libraries" >&2; fail=1
  fi
  if grep -q " ${sym}" <<<"$defined"; then
    echo "$lib: defines $sym itself" >&2; fail=1
  fi
done
# The host log writer locks stderr and opens $QUON_THERMAL_LOG_FILE; the host
# properties reader opens $QUON_THERMAL_PROPERTIES; the host paths and clock
# read the environment too.
for sym in getenv secure_getenv flockfile; do
  if grep -qE " U ${sym}(@|$)" <<<"$undefined"; then
    echo "$lib: imports $sym, a host backend is linked in" >&2; fail=1
  fi
done
if grep -aq 'QUON_THERMAL_' "$lib"; then
  echo "$lib: names a host environment variable:" >&2
  grep -ao 'QUON_THERMAL_[A-Z_]*' "$lib" | sort -u >&2
  fail=1
fi
exit $fail
