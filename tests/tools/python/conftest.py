"""Fixtures of the package's tests: the build's tools and a trace recorded by the simulator.
ctest sets QUON_BUILD_DIR and QUON_SOURCE_DIR and puts build/python on the path."""

import os
import subprocess

import pytest

BUILD = os.environ["QUON_BUILD_DIR"]
SOURCE = os.environ["QUON_SOURCE_DIR"]
REPLAY = os.path.join(BUILD, "quon-thermal-replay")
SIM = os.path.join(BUILD, "quon-thermal-sim")
FLEET = os.path.join(BUILD, "quon-thermal-fleet")
EXAMPLE = os.path.join(SOURCE, "examples", "thermal_config.xml")


def run_cli(*args):
    """quon-thermal-replay's exit status and standard error."""
    done = subprocess.run([REPLAY, *args], capture_output=True, text=True, env=dict(os.environ, TZ="UTC"))
    return done.returncode, done.stderr


@pytest.fixture(scope="session")
def recorded_trace(tmp_path_factory):
    """Ten minutes of the demo handset, with the die columns a reference needs."""
    path = tmp_path_factory.mktemp("recorded") / "trace.csv"
    subprocess.run([SIM, "--fast", "--duration", "600", "--quiet", "--seed", "7", "--record-trace", str(path)],
                   check=True, capture_output=True)
    return str(path)
