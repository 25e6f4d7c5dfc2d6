"""--pull-device DIR: the phone's state as a device tree under DIR, the
layout quon-thermal-replay --check --zones DIR and the simulator use."""
import os
import re
import subprocess
import xml.etree.ElementTree as ElementTree

from adb_device import shell_command

THERMAL_DIR = "/sys/devices/virtual/thermal"
CONFIG = "/vendor/etc/pem/thermal_config.xml"
BOOT_RECORD_DEFAULT = "/data/vendor/quon_thermal/boot_temperature.csv"
LIFESPAN_NODES = ["/proc/thermal_lifespan/reserved", "/proc/thermal_lifespan/time_spec_info"]

# One shell prints every zone's type and trip point files, one line each (they
# are single-line attributes): "F <zone>/<file>", then "V <content>"; "U <file>"
# for one that cannot be opened.
_ZONE_FILES_SCRIPT = r"""
cd /sys/devices/virtual/thermal 2>/dev/null || { echo 'E no /sys/devices/virtual/thermal'; exit 3; }
for f in thermal_zone*/type thermal_zone*/trip_point_*; do
    [ -f "$f" ] || continue
    v=
    if { read -r v || :; } <"$f" 2>/dev/null; then
        printf 'F %s\nV %s\n' "$f" "$v"
    else
        printf 'U %s\n' "$f"
    fi
done
echo D
"""

# The phone names these files; only names of this form become paths here.
_ZONE_FILE = re.compile(r"(thermal_zone[0-9]+)/(type|trip_point_[0-9]+_(?:temp|type|hyst))")


def _local(root, device_path):
    """Where a device path lands under root; never outside it."""
    relative = os.path.normpath(device_path.lstrip("/"))
    if relative == os.curdir or relative == os.pardir or relative.startswith(os.pardir + os.sep):
        raise ValueError(f"{device_path}: not a path inside the device tree")
    return os.path.join(root, relative)


def _write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def pull_zone_files(adb, serial, root):
    """Writes the zone files; returns (files written, unreadable names)."""
    try:
        run = subprocess.run(shell_command(adb, serial, _ZONE_FILES_SCRIPT), stdin=subprocess.DEVNULL,
                             capture_output=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise OSError(f"reading the thermal zones failed: {e}") from None
    lines = run.stdout.decode("utf-8", "replace").splitlines()
    if "D" not in lines:
        reason = next((l[2:] for l in lines if l.startswith("E ")), run.stderr.decode("utf-8", "replace").strip())
        raise OSError(f"reading the thermal zones failed: {reason or 'the device stopped answering'}")
    written, unreadable = 0, []
    pending = None
    for line in lines:
        if line.startswith("F "):
            pending = line[2:]
        elif line.startswith("V ") and pending is not None:
            if _ZONE_FILE.fullmatch(pending):
                content = line[2:] + "\n" if line[2:] else ""
                _write(_local(root, f"{THERMAL_DIR}/{pending}"), content.encode("utf-8"))
                written += 1
            pending = None
        elif line.startswith("U "):
            unreadable.append(line[2:])
    return written, unreadable


def pull_file(adb, serial, device_path, root):
    """adb pull of one file into the tree; None, or adb's reason."""
    try:
        target = _local(root, device_path)
    except ValueError as e:
        return str(e)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    try:
        run = subprocess.run([adb, "-s", serial, "pull", device_path, target], stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as e:
        return str(e)
    if run.returncode != 0 or not os.path.isfile(target):
        if os.path.isfile(target):
            os.remove(target)
        text = (run.stderr.strip() or run.stdout.strip()).splitlines()
        return text[-1] if text else f"adb pull exit status {run.returncode}"
    return None


def boot_record_path(config_file):
    """The boot temperature record the configuration names, or the default."""
    try:
        root = ElementTree.parse(config_file).getroot()
    except (OSError, ElementTree.ParseError):
        return BOOT_RECORD_DEFAULT
    for element in root.iter("boot_temp_fast_approximation"):
        path = element.get("read_path", "").strip()
        if path.startswith("/"):
            return path
    return BOOT_RECORD_DEFAULT


def pull_device(adb, serial, root, say):
    """Fills the tree; says what it copied and what it could not read."""
    written, unreadable = pull_zone_files(adb, serial, root)
    say(f"pulled {written} thermal zone files to {root}")
    if unreadable:
        say(f"  not readable: {', '.join(unreadable)}")
    missing = []
    config_reason = pull_file(adb, serial, CONFIG, root)
    if config_reason is None:
        say(f"pulled {CONFIG}")
    else:
        missing.append((CONFIG, config_reason))
    boot_record = boot_record_path(_local(root, CONFIG)) if config_reason is None else BOOT_RECORD_DEFAULT
    for path in [boot_record] + LIFESPAN_NODES:
        reason = pull_file(adb, serial, path, root)
        if reason is None:
            say(f"pulled {path}")
        else:
            missing.append((path, reason))
    for path, reason in missing:
        hint = " (root only: adb root on a userdebug build)" if not path.startswith("/vendor/") else ""
        say(f"  not copied: {path}: {reason}{hint}")
