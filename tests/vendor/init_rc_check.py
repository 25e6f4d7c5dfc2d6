"""quon-thermal.rc against init's grammar, read from init's own tables, and against what the daemon needs.

init's grammar: sections (service, on, import), service options and commands with init's argument
counts (init-service_parser.cpp, init-builtins.cpp), user and group names (android_filesystem_config.h),
capability names (init-capabilities.cpp), event triggers (init-README.md's trigger sequence, and any
raised with "trigger" in the file). What the daemon needs: its service runs as system, every node it
writes is handed to system at early-boot and again at boot, and the boot record's directory is made
in post-fs-data for system.
"""
import os
import re

import sepolicy_access as access

# service.h (not among init's files here) sets the supplementary group limit.
NR_SVC_SUPP_GIDS = 12
KMAX = 1 << 30


def table(path, name):
    """{keyword: (min, max)} from one of init's keyword maps."""
    text = open(path).read()
    start = text.index(name)
    rows = re.findall(r'\{"([\w.]+)",\s*\{\s*(\w+(?:\s*\+\s*\d+)?),\s*(\w+(?:\s*\+\s*\d+)?),', text[start:])

    def count(v):
        v = v.replace("NR_SVC_SUPP_GIDS", str(NR_SVC_SUPP_GIDS)).replace("kMax", str(KMAX))
        return sum(int(x) for x in v.split("+"))

    return {k: (count(lo), count(hi)) for k, lo, hi in rows}


class Grammar:
    def __init__(self, core):
        self.commands = table(os.path.join(core, "init-builtins.cpp"), "builtin_functions")
        self.options = table(os.path.join(core, "init-service_parser.cpp"), "parser_map")
        caps = open(os.path.join(core, "init-capabilities.cpp")).read()
        self.capabilities = set(re.findall(r"CAP_MAP_ENTRY\((\w+)\)", caps))
        aids = open(os.path.join(core, "android_filesystem_config.h")).read()
        self.ids = {m.lower() for m in re.findall(r"^#define AID_(\w+)\s+\d+", aids, re.M)}
        readme = open(os.path.join(core, "init-README.md")).read()
        sequence = readme[readme.index("Trigger Sequence"):readme.index("Commands\n--------")]
        self.events = set(re.findall(r"^\s+\d+\. `([\w-]+)`", sequence, re.M))
        if not (self.commands and self.options and self.capabilities and self.ids and self.events):
            raise ValueError(f"init's tables in {core} could not be read")

    def is_id(self, name):
        return name in self.ids or name.isdigit()


def lines(text):
    """(line number, tokens), comments dropped, continuation lines joined."""
    out, pending, first = [], "", 0
    for n, raw in enumerate(text.splitlines(), 1):
        if not pending:
            first = n
        if raw.endswith("\\"):
            pending += raw[:-1] + " "
            continue
        line = pending + raw
        pending = ""
        tokens = line.split()
        if tokens and not tokens[0].startswith("#"):
            out.append((first, tokens))
    return out


class Action:
    def __init__(self, n, triggers):
        self.line, self.triggers, self.commands = n, triggers, []


def parse(text, grammar):
    errors, services, actions = [], {}, []
    section = None
    for n, tok in lines(text):
        key, args = tok[0], tok[1:]
        if key == "service":
            if len(args) < 2:
                errors.append(f"{n}: service needs a name and a path")
                section = None
                continue
            section = services[args[0]] = {"line": n, "path": args[1], "options": []}
        elif key == "on":
            triggers = " ".join(args).split("&&")
            triggers = [t.strip() for t in triggers]
            if not args or any(not t or " " in t for t in triggers):
                errors.append(f"{n}: on needs triggers joined by &&: {' '.join(args)}")
            section = Action(n, triggers)
            actions.append(section)
        elif key == "import":
            section = None
            if len(args) != 1:
                errors.append(f"{n}: import takes one path")
        elif isinstance(section, Action):
            check_count(errors, n, key, args, grammar.commands, "command")
            section.commands.append((n, key, args))
        elif isinstance(section, dict):
            check_count(errors, n, key, args, grammar.options, "service option")
            section["options"].append((n, key, args))
        else:
            errors.append(f"{n}: {key} outside a section")
    return errors, services, actions


def check_count(errors, n, key, args, known, what):
    if key not in known:
        errors.append(f"{n}: {key} is no {what} of init")
        return
    lo, hi = known[key]
    if not lo <= len(args) <= hi:
        errors.append(f"{n}: {key} takes {lo} to {hi if hi < KMAX else 'any number of'} arguments, not {len(args)}")


def check_values(grammar, services, actions):
    errors = []
    raised = {args[0] for a in actions for _, key, args in a.commands if key == "trigger" and args}
    for a in actions:
        events = [t for t in a.triggers if not t.startswith("property:")]
        if len(events) > 1:
            errors.append(f"{a.line}: an action may have only one event trigger: {' && '.join(events)}")
        for t in events:
            if t not in grammar.events and t not in raised:
                errors.append(f"{a.line}: {t} is no trigger init raises, nor one this file raises")
        for t in a.triggers:
            if t.startswith("property:") and not re.fullmatch(r"property:[\w.\-@:]+=\S+", t):
                errors.append(f"{a.line}: {t} is not property:<name>=<value>")
        for n, key, args in a.commands:
            ids = {"chown": args[:2], "mkdir": args[2:4]}.get(key, [])
            errors += [f"{n}: {key}: no user or group {i}" for i in ids if not grammar.is_id(i)]
            mode = {"chmod": args[:1], "mkdir": args[1:2]}.get(key, [])
            errors += [f"{n}: {key}: {m} is no octal mode" for m in mode if not re.fullmatch(r"0?[0-7]{3,4}", m)]
    for name, s in services.items():
        for n, key, args in s["options"]:
            if key in ("user", "group"):
                errors += [f"{n}: {key}: no user or group {i}" for i in args if not grammar.is_id(i)]
            if key == "capabilities":
                errors += [f"{n}: capabilities: no capability {c}" for c in args if c not in grammar.capabilities]
    return errors


def reached(actions):
    """{base event: [commands]} of each event trigger, with the actions it raises by "trigger"."""
    by_event = {}
    for a in actions:
        for t in a.triggers:
            by_event.setdefault(t, []).append(a)

    def run(event, seen):
        out = []
        for a in by_event.get(event, []):
            for n, key, args in a.commands:
                if key == "trigger" and args and args[0] not in seen:
                    out += run(args[0], seen | {args[0]})
                else:
                    out.append((n, key, args))
        return out

    return {event: run(event, {event}) for event in by_event}


def check_daemon(src, text, services, actions):
    errors = []
    exe, _ = access.rc_service(src, text)
    service = next((s for s in services.values() if exe and s["path"] == exe), None)
    if service is None:
        return ["no service quon-thermal runs the daemon"]
    users = [args for _, key, args in service["options"] if key == "user"]
    if users != [["system"]]:
        errors.append("the service does not run as user system")
    commands = reached(actions)
    nodes = [p for a, p in access.config_nodes(src) if access.CONFIG_ACCESS.get(a) != access.READ]
    nodes += [p for p in access.path_table(src).values() if p.startswith("/proc/thermal_lifespan/")]
    for event in ("early-boot", "boot"):
        cmds = commands.get(event, [])
        for node in sorted(set(nodes)):
            if ("chown", ["system", "system", node]) not in [(k, a) for _, k, a in cmds]:
                errors.append(f"{node} is not handed to system (chown system system) at {event}")
            modes = [a[0] for _, k, a in cmds if k == "chmod" and a[1:] == [node]]
            if not modes or not int(modes[-1], 8) & 0o200:
                errors.append(f"{node} is not made writable by its owner (chmod) at {event}")
    for attribute, path in access.config_nodes(src):
        if access.CONFIG_ACCESS.get(attribute) == access.READ and path.startswith("/data/"):
            d = os.path.dirname(path)
            made = [a for _, k, a in commands.get("post-fs-data", []) if k == "mkdir" and a[:1] == [d]]
            if not any(len(a) >= 3 and a[2] == "system" for a in made):
                errors.append(f"{d} (for {path}) is not made for system in post-fs-data")
    return errors


def check(src, core, rc_path=None):
    grammar = Grammar(core)
    text = open(rc_path or os.path.join(src, "quon-thermal.rc")).read()
    errors, services, actions = parse(text, grammar)
    errors += check_values(grammar, services, actions)
    return errors + check_daemon(src, text, services, actions)
