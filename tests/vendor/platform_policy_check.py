#!/usr/bin/env python3
"""sepolicy/ and quon-thermal.rc checked against the Android platform, as a device build would.

  platform_policy_check.py SOURCE_DIR AOSP_DIR WORK_DIR [-j JOBS]

For every platform policy in AOSP_DIR (system-sepolicy-android*): the vendor-scope build, the full
build for user and userdebug with every neverallow (checkpolicy, and again through CIL and secilc),
the contexts files merged with the platform's, and every access the daemon needs looked up in the
compiled policy; once beside a plain platform and once beside a typical board's policy
(tests/vendor/board). The rc file against init's grammar (AOSP_DIR/system-core). Then every negative
control (tests/vendor/controls, tests/vendor/rc_controls) must be refused, for the reason it names.
Exit status 0 when all hold, 1 otherwise. Without AOSP_DIR it says so and checks nothing.
"""
import argparse
import concurrent.futures
import glob
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import init_rc_check  # noqa: E402
import sepolicy_access  # noqa: E402
import sepolicy_build  # noqa: E402
import sepolicy_contexts  # noqa: E402

BOARD = os.path.join(HERE, "board")
CONTROLS = os.path.join(HERE, "controls")
RC_CONTROLS = os.path.join(HERE, "rc_controls")


def contexts(platform, board_dirs, project):
    """Merged contexts files, and the errors found before any policy is compiled."""
    def files(name):
        return sepolicy_contexts.platform_files(platform, board_dirs, project, name)

    file_specs, errors = sepolicy_contexts.read_file_contexts(files("file_contexts"))
    genfs = sepolicy_contexts.read_genfs([os.path.join(platform, "private", "genfs_contexts")] +
                                         [p for p in files("genfs_contexts") if "/private/" not in p])
    vendor_props = {os.path.join(d, "property_contexts") for d in board_dirs + [project]}
    property_specs, more = sepolicy_contexts.read_property_contexts(files("property_contexts"), vendor_props)
    return file_specs, genfs, property_specs, errors + more


def device_checks(src, platform, board_dirs, project, work, variants):
    """Errors of one platform with the given board and project policy; stops at the first failing stage."""
    file_specs, genfs, property_specs, errors = contexts(platform, board_dirs, project)
    if errors:
        return errors
    build = sepolicy_build.Build(platform, board_dirs + [project], work)
    try:
        build.vendor_scope()
        policy = [build.full(variant) for variant in variants][0]
    except sepolicy_build.Failure as e:
        return [str(e)]
    errors = sepolicy_contexts.validate(policy, file_specs, genfs, property_specs, project)
    if errors:
        return errors
    labels = sepolicy_access.Labels(file_specs, genfs, property_specs)
    return sepolicy_access.check(policy, src, labels)


def plain_build(platform, project, work, what):
    build = sepolicy_build.Build(platform, [project], work)
    try:
        build.vendor_scope() if what == "vendor scope" else build.full(what)
    except sepolicy_build.Failure as e:
        return [str(e)]
    return []


def control_copy(src, control, work):
    """The project's policy with a control's changes: NAME.append is added to NAME, NAME.drop's lines
    are taken out of it."""
    out = os.path.join(work, "sepolicy")
    shutil.rmtree(out, ignore_errors=True)
    shutil.copytree(os.path.join(src, "sepolicy"), out)
    for change in sorted(glob.glob(os.path.join(control, "*.append")) + glob.glob(os.path.join(control, "*.drop"))):
        name, kind = os.path.splitext(os.path.basename(change))
        target = os.path.join(out, name)
        text = open(target).read() if os.path.exists(target) else ""
        lines = [line for line in open(change).read().splitlines() if not line.startswith("#")]
        if kind == ".append":
            text += "\n" + "\n".join(lines) + "\n"
        else:
            for line in lines:
                if line not in text:
                    raise ValueError(f"{change}: {line!r} is not in sepolicy/{name}")
                text = text.replace(line + "\n", "")
        open(target, "w").write(text)
    return out


def rc_copy(src, edit, out):
    """quon-thermal.rc with a control's edits: each "replace: OLD" line and the "with: NEW" line after
    it (NEW may be empty) replace the first line of the file that is OLD."""
    rc = open(os.path.join(src, "quon-thermal.rc")).read().splitlines()
    old = None
    for line in open(edit).read().splitlines():
        if line.startswith("replace: "):
            old = line[len("replace: "):]
        elif line.startswith("with:") and old is not None:
            if old not in rc:
                raise ValueError(f"{edit}: no line {old!r} in quon-thermal.rc")
            new = line[len("with:"):]
            rc[rc.index(old)] = new[1:] if new.startswith(" ") else new
            old = None
    os.makedirs(os.path.dirname(out), exist_ok=True)
    open(out, "w").write("\n".join(rc) + "\n")
    return out


def expectation(path):
    m = re.search(r"^# expect: (.+)$", open(path).read(), re.M)
    if not m:
        raise ValueError(f"{path}: no '# expect: REGEX' line")
    return m.group(1)


def refused(what, errors, expect):
    """A control's verdict: None when refused for the expected reason."""
    if not errors:
        return [f"{what}: accepted, but must be refused ({expect})"]
    if not any(re.search(expect, e, re.S) for e in errors):
        return [f"{what}: refused, but not for {expect!r}:"] + errors
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("src")
    ap.add_argument("aosp")
    ap.add_argument("work")
    ap.add_argument("-j", "--jobs", type=int, default=os.cpu_count())
    a = ap.parse_args()
    src, work = os.path.abspath(a.src), os.path.abspath(a.work)
    platforms = sorted(glob.glob(os.path.join(a.aosp, "system-sepolicy-android*")))
    core = os.path.join(a.aosp, "system-core")
    if not platforms or not os.path.isdir(core):
        bar = "!" * 78
        print(f"{bar}\nSKIPPED: the platform policy checks of sepolicy/ and quon-thermal.rc did not run:\n"
              f"{os.path.abspath(a.aosp)} holds no system-sepolicy-android* and system-core/ (a clone\n"
              f"without the platform's policy and init tables). CI always has them.\n{bar}", flush=True)
        return 0
    project = os.path.join(src, "sepolicy")
    tasks = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        for platform in platforms:
            name = sepolicy_build.platform_name(platform)
            for what in ("vendor scope", "user", "userdebug"):
                tasks[f"{name}: plain tree, {what} build"] = pool.submit(
                    plain_build, platform, project, os.path.join(work, name, "plain"), what)
            tasks[f"{name}: beside a board's policy, build, contexts and the daemon's accesses"] = pool.submit(
                device_checks, src, platform, [BOARD], project, os.path.join(work, name, "board"), ["user"])
        tasks["quon-thermal.rc: init's grammar and the daemon's nodes"] = pool.submit(
            init_rc_check.check, src, core)

        controls = {}
        for control in sorted(glob.glob(os.path.join(CONTROLS, "*", ""))):
            expect = expectation(os.path.join(control, "README"))
            for platform in platforms:
                name = sepolicy_build.platform_name(platform)
                cwork = os.path.join(work, name, "controls", os.path.basename(os.path.dirname(control)))
                copy = control_copy(src, control, cwork)
                what = f"{name}: control {os.path.basename(os.path.dirname(control))}"
                controls[what] = (expect, pool.submit(device_checks, src, platform, [BOARD], copy, cwork, ["user"]))
        for edit in sorted(glob.glob(os.path.join(RC_CONTROLS, "*.txt"))):
            name = os.path.splitext(os.path.basename(edit))[0]
            rc = rc_copy(src, edit, os.path.join(work, "rc_controls", name + ".rc"))
            controls[f"rc control {name}"] = (expectation(edit), pool.submit(init_rc_check.check, src, core, rc))

        failed = 0
        for what, future in tasks.items():
            errors = future.result()
            print(f"{'FAIL' if errors else 'ok  '} {what}")
            for e in errors:
                print("     " + e.replace("\n", "\n     "))
            failed += bool(errors)
        for what, (expect, future) in controls.items():
            verdict = refused(what, future.result(), expect)
            print(f"{'FAIL' if verdict else 'ok  '} {what} refused")
            for e in verdict or []:
                print("     " + e.replace("\n", "\n     "))
            failed += bool(verdict)
    print(f"platform policy checks: {len(tasks) + len(controls) - failed} of {len(tasks) + len(controls)} hold")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
