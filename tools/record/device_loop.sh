# Runs on the phone (POSIX sh, mksh, toybox) as one `adb shell` command.
# The host fills in @INTERVAL_MS@, a whole number it has checked; nothing
# else in here comes from outside.
#
# Prints, once:   Z <zone dir> <type>     for every thermal zone, in glob order
#                 H
# then per pass:  T <uptime>,<temp of zone 1>,<temp of zone 2>,...
# in the order of the Z lines. A read that fails leaves its field empty; the
# zone list is fixed at the start, so a vanished zone keeps its place.
cd /sys/devices/virtual/thermal 2>/dev/null || { echo 'E no /sys/devices/virtual/thermal'; exit 3; }
set -- thermal_zone*
[ -e "$1" ] || { echo 'E no thermal_zone* under /sys/devices/virtual/thermal'; exit 3; }
for z; do
    t=
    read -r t <"$z/type" 2>/dev/null
    printf 'Z %s %s\n' "$z" "$t"
done
echo H
step=@INTERVAL_MS@
# Deadlines in ms since the first pass: small numbers, as mksh's arithmetic is
# 32-bit. /proc/uptime is the boot-time clock with two decimals.
base=
next=0
while :; do
    read -r up rest </proc/uptime
    line="T $up"
    for z; do
        v=
        read -r v <"$z/temp" 2>/dev/null
        line="$line,$v"
    done
    printf '%s\n' "$line" || exit 0
    read -r up rest </proc/uptime
    s=${up%.*}
    c=${up#*.}
    [ -n "$base" ] || base=$s
    now=$(( (s - base) * 1000 + (1$c - 100) * 10 ))
    next=$((next + step))
    # Behind schedule (a slow read, a suspended phone): start again from now.
    [ "$next" -gt "$now" ] || next=$((now + step))
    wait_ms=$((next - now))
    frac=$((wait_ms % 1000 + 1000))
    sleep "$((wait_ms / 1000)).${frac#1}"
done
