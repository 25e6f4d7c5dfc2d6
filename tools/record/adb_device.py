"""Finding adb and the one phone to talk to. Every adb call goes through
argument lists: no host shell ever sees a serial or a path."""
import shutil
import subprocess


class DeviceError(Exception):
    """A problem with adb or the phone, worded for the user."""


def find_adb():
    adb = shutil.which("adb")
    if adb is None:
        raise DeviceError("adb is not on PATH: install Android's platform tools (Debian: apt install adb) "
                          "or add their folder to PATH")
    return adb


def list_devices(adb):
    """(serial, state) pairs as `adb devices` prints them."""
    try:
        run = subprocess.run([adb, "devices"], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=30)
    except (OSError, subprocess.TimeoutExpired) as e:
        raise DeviceError(f"adb devices failed: {e}") from None
    if run.returncode != 0:
        raise DeviceError(f"adb devices failed: {run.stderr.strip() or 'exit status %d' % run.returncode}")
    devices = []
    for line in run.stdout.splitlines():
        fields = line.split()
        if len(fields) < 2 or line.startswith("List of devices") or line.startswith("*"):
            continue
        devices.append((fields[0], fields[1]))
    return devices


_STATE_HINTS = {
    "unauthorized": "accept the USB debugging prompt on the phone",
    "offline": "reconnect the cable or restart adb (adb kill-server)",
    "no": "check the USB permissions of the device (udev rules)",
}


def _not_ready(serial, state):
    hint = _STATE_HINTS.get(state, "it must be in state 'device'")
    return DeviceError(f"device {serial} is {state}: {hint}")


def choose_serial(adb, serial=None):
    """The serial to record from: the given one if adb lists it as ready, or
    the only ready device."""
    devices = list_devices(adb)
    if serial is not None:
        for s, state in devices:
            if s == serial:
                if state != "device":
                    raise _not_ready(s, state)
                return s
        listed = ", ".join(s for s, _ in devices) or "none"
        raise DeviceError(f"device {serial} is not connected (adb devices lists: {listed})")
    ready = [s for s, state in devices if state == "device"]
    if len(ready) == 1:
        return ready[0]
    if len(ready) > 1:
        raise DeviceError(f"several devices are connected ({', '.join(ready)}): choose one with --serial")
    if devices:
        raise _not_ready(*devices[0])
    raise DeviceError("no device: connect the phone by USB with USB debugging on "
                      "(Settings > Developer options) and check `adb devices`")


def shell_command(adb, serial, script):
    """The argument list that runs `script` on the phone in one shell; adb
    hands its single command argument to the phone's sh unchanged."""
    return [adb, "-s", serial, "shell", script]
