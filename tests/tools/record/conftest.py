"""Shared pieces: the built tools, a running simulated handset, the stand-in adb."""
import gzip
import os
import shlex
import signal
import subprocess
import time

import pytest

BUILD = os.environ.get("QUON_BINARY_DIR", os.path.join(os.path.dirname(__file__), "../../../build"))
SOURCE = os.environ.get("QUON_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../../.."))
EMULATOR = shlex.split(os.environ.get("QUON_EMULATOR", ""))
FAKE_ADB_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_adb")
THERMAL = "sys/devices/virtual/thermal"
SIM_ZONES = ["cpu-little", "cpu-mid", "cpu-big", "gpu", "ddr", "modem", "battery", "skin"]


def tool(name):
    return os.path.join(BUILD, name)


def native(name):
    """A built program of the target, through the emulator in a cross build."""
    return EMULATOR + [tool(name)]


def boot_ms():
    return time.clock_gettime_ns(time.CLOCK_BOOTTIME) // 1_000_000


def wait_for(predicate, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


class Sim:
    """build/quon-thermal-sim keeping a device tree alive under `root`."""

    def __init__(self, root, *args):
        self.root = str(root)
        self.out = open(os.path.join(os.path.dirname(self.root), "sim.out"), "w")
        self.proc = subprocess.Popen(native("quon-thermal-sim") + ["--dir", self.root, "--quiet", *args],
                                     stdout=self.out, stderr=subprocess.STDOUT)
        wait_for(lambda: os.path.exists(os.path.join(self.root, "sim/ready")) or self.proc.poll() is not None,
                 60, "the simulator's tree")
        assert self.proc.poll() is None, open(self.out.name).read()

    def zone(self, n, name):
        return os.path.join(self.root, THERMAL, f"thermal_zone{n}", name)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.out.close()


@pytest.fixture
def sim_factory(tmp_path):
    started = []

    def start(*args):
        sim = Sim(tmp_path / "device", *args)
        started.append(sim)
        return sim

    yield start
    for sim in started:
        sim.stop()


def adb_env(root, **settings):
    """The environment that puts the stand-in adb first on PATH."""
    env = dict(os.environ)
    env["PATH"] = FAKE_ADB_DIR + os.pathsep + env.get("PATH", "")
    env["FAKE_ADB_ROOT"] = str(root)
    for key, value in settings.items():
        env["FAKE_ADB_" + key.upper()] = str(value)
    return env


def run_tool(name, args, env=None, timeout=120):
    """Runs a program of build/: the recording tools as they are, the others natively."""
    command = [tool(name)] if name in ("quon-thermal-record", "quon-thermal-ftrace") else native(name)
    return subprocess.run(command + list(args), env=env, capture_output=True, text=True, timeout=timeout)


def read_csv(path):
    opener = gzip.open if str(path).endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8", newline="") as f:
        text = f.read()
    assert text.endswith("\n"), "the file ends in the middle of a line"
    lines = text.splitlines()
    return lines[0].split(","), [line.split(",") for line in lines[1:]]

