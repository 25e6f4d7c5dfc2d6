"""The contexts files of a policy: merged as a device image holds them, checked, and looked up.

file_contexts and property_contexts of the platform, the board and the project are read together:
an entry given twice is refused (as checkfc and the property info serializer refuse it),
every context must be valid in the compiled policy, and paths and property names can be labelled
as the device labels them.
"""
import os
import re

import setools

FILE_TYPES = {"--": "file", "-d": "dir", "-l": "lnk_file", "-c": "chr_file", "-b": "blk_file",
              "-s": "sock_file", "-p": "fifo_file"}

# Names a vendor partition may define (the platform's VTS test of vendor property_contexts).
VENDOR_PROPERTY_PREFIXES = ("vendor.", "ro.vendor.", "persist.vendor.", "ctl.vendor.", "ctl.start$vendor.",
                            "ctl.stop$vendor.", "ctl.restart$vendor.", "ctl.interface_start$vendor.",
                            "ctl.interface_stop$vendor.", "ctl.interface_restart$vendor.", "ro.boot.",
                            "ro.hardware.")


def entries(path):
    """(line number, fields) of each entry; comments and blank lines dropped."""
    out = []
    for n, line in enumerate(open(path), 1):
        line = line.split("#", 1)[0].strip() if not line.lstrip().startswith("#") else ""
        if line:
            out.append((n, line.split()))
    return out


class FileSpec:
    def __init__(self, origin, regex, kind, context):
        self.origin, self.regex, self.kind, self.context = origin, regex, kind, context
        self.compiled = re.compile(regex)
        # libselinux tries exact names after every pattern, so they win.
        self.exact = not re.search(r"[.^$?*+|\[({]", re.sub(r"\\.", "", regex))


def read_file_contexts(paths):
    specs, errors = [], []
    for path in paths:
        for n, f in entries(path):
            origin = f"{path}:{n}"
            if len(f) == 2:
                regex, kind, context = f[0], None, f[1]
            elif len(f) == 3 and f[1] in FILE_TYPES:
                regex, kind, context = f[0], FILE_TYPES[f[1]], f[2]
            else:
                errors.append(f"{origin}: not a file_contexts entry: {' '.join(f)}")
                continue
            try:
                specs.append(FileSpec(origin, regex, kind, context))
            except re.error as e:
                errors.append(f"{origin}: bad regular expression {regex}: {e}")
    seen = {}
    for s in specs:
        # A pattern without a file type stands for every type.
        for other in seen.get(s.regex, []):
            if other.kind is None or s.kind is None or other.kind == s.kind:
                same = "same" if other.context == s.context else "different"
                errors.append(f"{s.origin}: Multiple {same} entries for {s.regex} (first at {other.origin})")
        seen.setdefault(s.regex, []).append(s)
    return specs, errors


def file_label(specs, path, kind):
    """The context a path of class `kind` gets: the last matching pattern, exact names last of all."""
    ordered = [s for s in specs if not s.exact] + [s for s in specs if s.exact]
    for s in reversed(ordered):
        if (s.kind is None or s.kind == kind) and s.compiled.fullmatch(path):
            return s.context
    return None


def read_genfs(paths):
    """{filesystem: [(prefix, context)]}, longest prefix first, as the kernel tries them."""
    out = {}
    for path in paths:
        for n, f in entries(path):
            if f[0] == "genfscon" and len(f) >= 4:
                out.setdefault(f[1], []).append((f[2], f[-1], f"{path}:{n}"))
    for fs in out:
        out[fs].sort(key=lambda e: -len(e[0]))
    return out


MOUNTS = (("/sys", "sysfs"), ("/proc", "proc"))


def genfs_label(genfs, path):
    for mount, fs in MOUNTS:
        if path == mount or path.startswith(mount + "/"):
            rest = path[len(mount):] or "/"
            for prefix, context, _ in genfs.get(fs, []):
                if rest.startswith(prefix):
                    return context
            return None
    return False  # not on a genfs file system


class PropertySpec:
    def __init__(self, origin, name, context, exact):
        self.origin, self.name, self.context, self.exact = origin, name, context, exact


def read_property_contexts(paths, vendor_paths):
    specs, errors = [], []
    for path in paths:
        for n, f in entries(path):
            origin = f"{path}:{n}"
            if len(f) < 2 or (len(f) > 2 and f[2] not in ("prefix", "exact")):
                errors.append(f"{origin}: not a property_contexts entry: {' '.join(f)}")
                continue
            specs.append(PropertySpec(origin, f[0], f[1], len(f) > 2 and f[2] == "exact"))
            if path in vendor_paths and not f[0].startswith(VENDOR_PROPERTY_PREFIXES):
                errors.append(f"{origin}: vendor policy may not label {f[0]}: vendor properties must start with "
                              f"one of {', '.join(VENDOR_PROPERTY_PREFIXES[:3])}")
    seen = {}
    for s in specs:
        other = seen.get((s.name, s.exact))
        if other:
            errors.append(f"{s.origin}: {s.name} is labelled twice (first at {other.origin})")
        seen[(s.name, s.exact)] = s
    return specs, errors


def property_label(specs, name):
    exact = [s for s in specs if s.exact and s.name == name]
    if exact:
        return exact[-1].context
    prefixes = [s for s in specs if not s.exact and name.startswith(s.name)]
    return max(prefixes, key=lambda s: len(s.name)).context if prefixes else None


def context_type(context):
    return context.split(":")[2]


class ContextValidator:
    """Whether a context exists in a compiled policy: user, role, type, level."""

    def __init__(self, policy):
        self.policy = policy
        self.types = {str(t) for t in policy.types()}
        self.users = {str(u): {str(r) for r in u.roles} for u in policy.users()}
        self.sensitivities = {str(s) for s in policy.sensitivities()}

    def has_attribute(self, type_name, attribute):
        return any(str(a) == attribute for a in self.policy.lookup_type(type_name).attributes())

    def errors(self, context, attribute=None):
        parts = context.split(":")
        if len(parts) < 4:
            return [f"{context}: not user:role:type:level"]
        user, role, type_name, level = parts[0], parts[1], parts[2], ":".join(parts[3:])
        out = []
        if user not in self.users:
            out.append(f"{context}: no user {user}")
        elif role != "object_r" and role not in self.users[user]:
            out.append(f"{context}: user {user} has no role {role}")
        if type_name not in self.types:
            out.append(f"{context}: no type {type_name} in the policy")
        elif attribute and not self.has_attribute(type_name, attribute):
            out.append(f"{context}: {type_name} is no {attribute}")
        if level.split("-")[0].split(":")[0] not in self.sensitivities:
            out.append(f"{context}: no sensitivity in {level}")
        return out


def validate(policy_path, file_specs, genfs, property_specs, project_dir):
    """Every context of the merged files valid in the policy; the project's types also of their kind."""
    v = ContextValidator(setools.SELinuxPolicy(policy_path))
    errors = []

    def ours(origin):
        return origin.startswith(project_dir.rstrip("/") + "/")

    for s in file_specs:
        errors += [f"{s.origin}: {e}" for e in v.errors(s.context, "file_type" if ours(s.origin) else None)]
    for fs, items in genfs.items():
        for prefix, context, origin in items:
            errors += [f"{origin}: {e}" for e in v.errors(context, "fs_type" if ours(origin) else None)]
    for s in property_specs:
        errors += [f"{s.origin}: {e}" for e in v.errors(s.context, "property_type")]
    return errors


def platform_files(platform, board_dirs, project_dir, name):
    """The files of one kind as the device image joins them: platform, board, project."""
    candidates = [os.path.join(platform, "private", name), os.path.join(platform, "vendor", name)]
    candidates += [os.path.join(d, name) for d in board_dirs] + [os.path.join(project_dir, name)]
    return [p for p in candidates if os.path.isfile(p)]
