"""What the daemon does on a device, as accesses, and whether a compiled policy allows each.

The accesses come from the sources: the platform's path table (each kind of default path has its
kind of access), the nodes of the example configuration, the property names the daemon reads and
sets, the capabilities its init service is given, and what liblog and bionic need.
"""
import os
import re

import setools

import sepolicy_contexts as ctx
from check_vendor_tree import config_nodes, path_table  # noqa: F401 (the rc check uses them from here too)

READ = {"open", "read", "getattr"}
WRITE = {"open", "write"}

# The access each default path of src/platform/paths.h takes; a path added there without an entry
# here fails the check, so none goes unlabelled or unallowed.
PATH_ACCESS = {
    "kConfigPath": [("", "file", READ)],
    "kThermalDir": [("", "dir", {"open", "read", "search"})],
    # Zones are found by type; sensors read temp; the boot release writes trip points.
    "kThermalZonePrefix": [("0", "dir", {"search"}), ("0/type", "file", READ), ("0/temp", "file", READ),
                           ("0/trip_point_0_temp", "file", WRITE)],
    "kLifespanParamNode": [("", "file", WRITE)],
    "kLifespanTimeSpecNode": [("", "file", WRITE | {"getattr"})],  # tested for existence first
    "kLifespanReservedNode": [("", "file", READ | WRITE)],
}

# Attributes of the example configuration that name a node, and what the daemon does with it.
CONFIG_ACCESS = {"write_path": WRITE, "path": WRITE, "read_path": READ}

# liblog writes to logd's socket.
LOG_ACCESS = [("logd", "socket_device", "dir", {"search"}), ("logd", "logdw_socket", "sock_file", {"write"}),
              ("logd", "logd", "unix_dgram_socket", {"sendto"})]


def properties(src):
    """{name: {"get", "set"}} of every property the daemon's device build reads or sets."""
    texts = []
    for root, _, files in os.walk(os.path.join(src, "src")):
        if os.path.join("src", "platform", "host") in root:
            continue
        texts += [open(os.path.join(root, f)).read() for f in files if f.endswith((".cpp", ".h"))]
    text = "\n".join(texts)
    constants = dict(re.findall(r'(k\w+) = "([\w.]+)"', text))
    out = {}
    for call, arg in re.findall(r"property_(get|set)\(\s*([\w:]+|\"[^\"]*\")", text):
        if arg in ("const", "key", "name"):
            continue  # the backends' own definitions and pass-through helpers
        name = arg.strip('"') if arg.startswith('"') else constants.get(arg.split("::")[-1])
        if name is None:
            raise LookupError(f"property_{call}({arg}): no such property constant in src/")
        out.setdefault(name, set()).add(call)
    # bionic's localtime reads the time zone from its property.
    out.setdefault("persist.sys.timezone", set()).add("get")
    return out


def rc_service(src, rc=None):
    """(executable, capabilities) of the daemon's init service (in `rc`, or the tree's rc file)."""
    rc = rc if rc is not None else open(os.path.join(src, "quon-thermal.rc")).read()
    service = re.search(r"^service quon-thermal (\S+)", rc, re.M)
    caps = re.findall(r"^\s+capabilities (.*)$", rc, re.M)
    return service.group(1) if service else None, [c.lower() for line in caps for c in line.split()]


class Labels:
    """Device labels of paths and properties, from the merged contexts files."""

    def __init__(self, file_specs, genfs, property_specs):
        self.file_specs, self.genfs, self.property_specs = file_specs, genfs, property_specs

    def path(self, path, tclass):
        label = ctx.genfs_label(self.genfs, path)
        if label is False:
            label = ctx.file_label(self.file_specs, path, tclass)
        return ctx.context_type(label) if label else None

    def prop(self, name):
        label = ctx.property_label(self.property_specs, name)
        return ctx.context_type(label) if label else None


def ancestors(path):
    parts = path.strip("/").split("/")[:-1]
    return ["/" + "/".join(parts[:i]) for i in range(1, len(parts) + 1)]


def needs(src, labels):
    """(what, source type or None for the daemon, target type, class, perms), and labelling errors."""
    out, errors = [], []

    def on_path(what, path, tclass, perms):
        for d in ancestors(path):
            t = labels.path(d, "dir")
            if t is None:
                errors.append(f"{d} (above {path}) has no label")
            else:
                out.append((f"search {d} for {path}", None, t, "dir", {"search"}))
        t = labels.path(path, tclass)
        if t is None:
            errors.append(f"{path} ({what}) has no label")
        else:
            out.append((f"{what} {path}", None, t, tclass, perms))

    for name, path in sorted(path_table(src).items()):
        if name not in PATH_ACCESS:
            errors.append(f"{name} ({path}): no access known for this default path; add it to PATH_ACCESS")
            continue
        for suffix, tclass, perms in PATH_ACCESS[name]:
            on_path(name, path + suffix, tclass, perms)
    for attribute, path in config_nodes(src):
        on_path(f"configured {attribute}", path, "file", CONFIG_ACCESS.get(attribute, READ | WRITE))

    for name, calls in sorted(properties(src).items()):
        t = labels.prop(name)
        if t is None:
            errors.append(f"property {name} has no label")
            continue
        out.append((f"get {name}", None, t, "file", {"open", "read", "getattr", "map"}))
        if "set" in calls:
            out.append((f"set {name}", None, t, "property_service", {"set"}))
            out.append((f"set {name}: the property socket", None, "property_socket", "sock_file", {"write"}))
            out.append((f"set {name}: init's property service", None, "init", "unix_stream_socket", {"connectto"}))
    out += [(what, None, t, c, p) for what, t, c, p in LOG_ACCESS]

    exe, caps = rc_service(src)
    exe_type = labels.path(exe, "file") if exe else None
    if exe_type is None:
        errors.append(f"{exe} (the init service) has no label")
    else:
        out.append((f"init runs {exe}", "init", exe_type, "file", {"execute", "read", "open"}))
        out.append((f"{exe} is an entry point", None, exe_type, "file", {"entrypoint"}))
        out.append(("init starts the daemon in its domain", "init", None, "process", {"transition"}))
    out += [(f"capability {c} (quon-thermal.rc)", None, None, "capability", {c}) for c in caps]
    return out, errors, exe_type


class Policy:
    def __init__(self, path):
        self.policy = setools.SELinuxPolicy(path)

    def domain_of(self, exe_type):
        """The type init gives a process run from exe_type."""
        q = setools.TERuleQuery(self.policy, ruletype=["type_transition"], source="init", target=exe_type,
                                tclass=["process"])
        found = {str(r.default) for r in q.results()}
        return found.pop() if len(found) == 1 else None

    def allowed(self, source, target, tclass):
        q = setools.TERuleQuery(self.policy, ruletype=["allow"], source=source, target=target, tclass=[tclass])
        perms = set()
        for r in q.results():
            perms |= {str(p) for p in r.perms}
        return perms


def check(policy_path, src, labels):
    """Errors: every access the daemon needs that the policy does not allow."""
    accesses, errors, exe_type = needs(src, labels)
    policy = Policy(policy_path)
    domain = policy.domain_of(exe_type) if exe_type else None
    if domain is None:
        return errors + [f"init has no single domain transition for {exe_type}"]
    cache = {}
    for what, source, target, tclass, perms in accesses:
        source = source or domain
        target = target or domain
        key = (source, target, tclass)
        if key not in cache:
            cache[key] = policy.allowed(*key)
        missing = perms - cache[key]
        if missing:
            errors.append(f"{source} may not {' '.join(sorted(missing))} {target}:{tclass} ({what})")
    return errors
