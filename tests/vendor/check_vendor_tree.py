#!/usr/bin/env python3
"""Keeps the vendor-tree files true to the sources.

  check_vendor_tree.py bp SOURCE_DIR        Android.bp builds what CMake builds
  check_vendor_tree.py sepolicy SOURCE_DIR  every path the daemon opens is labelled
"""
import glob
import os
import re
import sys


def tokens(text):
    spec = re.compile(r'\s+|//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\])*"|[A-Za-z_][A-Za-z0-9_]*|-?\d+|[{}\[\]:,=+]', re.S)
    pos = 0
    while pos < len(text):
        m = spec.match(text, pos)
        if not m:
            raise SyntaxError(f"Android.bp: cannot read at offset {pos}: {text[pos:pos + 20]!r}")
        tok = m.group(0)
        pos = m.end()
        if tok[0].isspace() or tok.startswith("//") or tok.startswith("/*"):
            continue
        yield tok


class Blueprint:
    """The modules of a Blueprint file: a list of (type, properties)."""

    def __init__(self, text):
        self.toks = list(tokens(text))
        self.i = 0
        self.modules = []
        while self.i < len(self.toks):
            name = self.take()
            if self.peek() == "=":
                self.take()
                self.value()
                continue
            self.expect("{")
            self.modules.append((name, self.props("}")))

    def peek(self):
        return self.toks[self.i] if self.i < len(self.toks) else None

    def take(self):
        tok = self.toks[self.i]
        self.i += 1
        return tok

    def expect(self, tok):
        got = self.take()
        if got != tok:
            raise SyntaxError(f"Android.bp: expected {tok!r}, found {got!r}")

    def props(self, close):
        out = {}
        while self.peek() != close:
            key = self.take()
            self.expect(":")
            out[key] = self.value()
            if self.peek() == ",":
                self.take()
        self.take()
        return out

    def value(self):
        tok = self.take()
        if tok.startswith('"'):
            val = bytes(tok[1:-1], "utf-8").decode("unicode_escape")
        elif tok == "[":
            val = []
            while self.peek() != "]":
                val.append(self.value())
                if self.peek() == ",":
                    self.take()
            self.take()
        elif tok == "{":
            val = self.props("}")
        elif tok in ("true", "false"):
            val = tok == "true"
        else:
            val = tok
        if self.peek() == "+":
            self.take()
            val = val + self.value()
        return val


def check_bp(src):
    errors = []
    bp = Blueprint(open(os.path.join(src, "Android.bp")).read())
    by_name = {props.get("name"): (kind, props) for kind, props in bp.modules}

    def resolved(name):
        kind, props = by_name[name]
        merged = {}
        for default in props.get("defaults", []):
            merged.update(by_name[default][1])
        merged.update(props)
        return kind, merged

    for name, kind in (("libquon-thermal", "cc_library_shared"), ("quon-thermal", "cc_binary")):
        if name not in by_name or by_name[name][0] != kind:
            errors.append(f"no {kind} named {name}")
    if errors:
        return errors
    _, lib = resolved("libquon-thermal")
    _, binary = resolved("quon-thermal")
    for name in ("libquon-thermal", "quon-thermal"):
        if by_name[name][1].get("vendor") is not True:
            errors.append(f"{name} is not vendor: true")
    if binary.get("init_rc") != ["quon-thermal.rc"]:
        errors.append("quon-thermal does not install quon-thermal.rc")
    for needed in ("liblog", "libbase", "libtinyxml2"):
        if needed not in lib.get("shared_libs", []):
            errors.append(f"libquon-thermal does not link {needed}")
    if "libquon-thermal" not in binary.get("shared_libs", []):
        errors.append("quon-thermal does not link libquon-thermal")

    listed = lib.get("srcs", []) + binary.get("srcs", [])
    daemon = {os.path.relpath(p, src) for p in glob.glob(os.path.join(src, "src", "**", "*.c*"), recursive=True)
              if re.search(r"\.(c|cpp)$", p)}
    daemon = {p for p in daemon if not p.startswith("src/platform/host/")}
    for p in sorted(daemon - set(listed)):
        errors.append(f"{p} is built by CMake but not listed in Android.bp")
    for p in sorted(set(listed) - daemon):
        errors.append(f"Android.bp lists {p}, which is no daemon source of this tree")
    if len(listed) != len(set(listed)):
        errors.append("Android.bp lists a source twice")

    cmake = open(os.path.join(src, "CMakeLists.txt")).read()
    m = re.search(r"add_compile_options\(([^)]*)\)", cmake)
    warnings = m.group(1).split() if m else []
    for name, props in (("libquon-thermal", lib), ("quon-thermal", binary)):
        if props.get("cflags", []) != warnings:
            errors.append(f"{name} cflags {props.get('cflags', [])} differ from CMake's {warnings}")

    rc = open(os.path.join(src, "quon-thermal.rc")).read()
    if not re.search(r"^service quon-thermal /vendor/bin/quon-thermal$", rc, re.M):
        errors.append("quon-thermal.rc does not start /vendor/bin/quon-thermal as quon-thermal")
    if "capabilities SYS_NICE" not in rc:
        errors.append("quon-thermal.rc does not grant SYS_NICE for the priority change")
    return errors


def path_table(src):
    """{constant: path} of the platform's default paths."""
    text = open(os.path.join(src, "src", "platform", "paths.h")).read()
    return dict(re.findall(r'constexpr const char\* (k\w+) = "(/[^"]*)"', text))


def config_nodes(src):
    """(attribute, path) of every node the example configuration names."""
    xml = open(os.path.join(src, "examples", "thermal_config.xml")).read()
    xml = re.sub(r"<!--.*?-->", "", xml, flags=re.S)
    return sorted(set(re.findall(r'\b(\w+)="(/[^"]+)"', xml)))


def daemon_paths(src):
    """The platform's path table and every node of the example configuration."""
    return sorted(set(path_table(src).values()) | {p for _, p in config_nodes(src)})


BOARD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "board")


def check_sepolicy(src):
    errors = []
    policy = os.path.join(src, "sepolicy")

    def entries(name):
        lines = open(os.path.join(policy, name)).read().splitlines()
        return [line.split() for line in lines if line.strip() and not line.lstrip().startswith("#")]

    file_contexts = entries("file_contexts")
    # The thermal class is the board's to label: the typical board's policy stands in for it.
    genfs = entries("genfs_contexts") + [f for f in entries(os.path.join(BOARD, "genfs_contexts")) if f[0] == "genfscon"]
    te = "".join(open(p).read() for p in glob.glob(os.path.join(policy, "*.te")))
    declared = set(re.findall(r"^type (\w+)", te, re.M)) | set(re.findall(r"vendor_\w+_prop\((\w+)\)", te))
    platform_types = {"sysfs_thermal", "boot_status_prop"}

    if ["/vendor/bin/quon-thermal", "u:object_r:quon_thermal_exec:s0"] not in file_contexts:
        errors.append("file_contexts does not label /vendor/bin/quon-thermal quon_thermal_exec")
    if not re.search(r"^init_daemon_domain\(quon_thermal\)$", te, re.M):
        errors.append("quon_thermal is not an init daemon domain")

    def label_type(context):
        return context.split(":")[2]

    for fields in file_contexts + [f[2:] for f in genfs] + entries("property_contexts"):
        t = label_type(fields[-1])
        if t not in declared and t not in platform_types:
            errors.append(f"{t} is used in a context but declared nowhere")

    def labelled(path):
        for fields in file_contexts:
            if re.fullmatch(fields[0], path):
                return True
        for _, fs, prefix, _ in genfs:
            # genfscon matches by prefix, so the board's "/devices/virtual/thermal"
            # also covers the zone prefix ".../thermal_zone".
            mount = {"sysfs": "/sys", "proc": "/proc"}.get(fs)
            if mount and path.startswith(mount + prefix):
                return True
        return False

    for path in daemon_paths(src):
        if not labelled(path):
            errors.append(f"{path} is used by the daemon but labelled nowhere in sepolicy/")

    props = [f[0] for f in entries("property_contexts")]
    if "vendor.quon_thermal." not in props:
        errors.append("property_contexts does not label vendor.quon_thermal.*")
    if not re.search(r"set_prop\(quon_thermal, \w+\)", te):
        errors.append("quon_thermal may not set its own properties")
    if not re.search(r"get_prop\(quon_thermal, boot_status_prop\)", te):
        errors.append("quon_thermal may not read sys.boot_completed")
    return errors


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("bp", "sepolicy"):
        print(__doc__, file=sys.stderr)
        return 2
    errors = (check_bp if sys.argv[1] == "bp" else check_sepolicy)(sys.argv[2])
    for e in errors:
        print(e, file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
