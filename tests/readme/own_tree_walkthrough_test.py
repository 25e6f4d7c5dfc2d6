#!/usr/bin/python3
"""The README's own-device-tree walk-through, run as written.

Usage: own_tree_walkthrough_test.py SOURCE_DIR BUILD_DIR

The block between the marker and the end of its code fence runs with bash -e in
a scratch directory where build/ and examples/ are the project's, as a reader
runs it from the top of the source tree; what it prints is checked against what
the README says to expect.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile

MARKER = "<!-- own-tree walk-through -->"


def block(readme):
    at = readme.index(MARKER)
    start = readme.index("```sh\n", at) + len("```sh\n")
    return readme[start:readme.index("```\n", start)]


def main():
    source, build = (os.path.abspath(a) for a in sys.argv[1:3])
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        script = block(f.read())
    with tempfile.TemporaryDirectory() as scratch:
        os.symlink(build, os.path.join(scratch, "build"))
        os.symlink(os.path.join(source, "examples"), os.path.join(scratch, "examples"))
        # Its own session, so a daemon the block left behind goes with it.
        proc = subprocess.Popen(["bash", "-e", "-c", script], cwd=scratch, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, start_new_session=True)
        try:
            out, _ = proc.communicate(timeout=90)
        except subprocess.TimeoutExpired:
            out = "timed out"
        finally:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
        log = os.path.join(scratch, "dev", "daemon.log")
        tail = open(log, encoding="utf-8", errors="replace").read()[-3000:] if os.path.exists(log) else ""
    lines = out.splitlines()
    failures = []
    if proc.returncode != 0:
        failures.append("the block exited with %s" % proc.returncode)
    expected = ["tj_cpu 46500", "cpu-big trip point 0 85000"]
    if lines[:2] != expected:
        failures.append("the first lines are %r, the README says %r" % (lines[:2], expected))
    hot = re.fullmatch(r"tj_cpu (\d+), model (\d+)", lines[2]) if len(lines) > 2 else None
    if not hot or int(hot.group(1)) <= 60000 or hot.group(2) != "2":
        failures.append("after the hot spot: %r, the README says tj_cpu above 60 °C on model 2"
                        % (lines[2] if len(lines) > 2 else None))
    if failures:
        print("\n".join(failures))
        print("--- output\n" + out + "--- end of the daemon's log\n" + tail)
        return 1
    print(out, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
