"""What a fleet's worker does with one trace and one configuration: the replay, reduced to one row
of fleet.csv and the trace's load spectrum. Runs on Dask workers; imports nothing of the client."""

import math
import xml.etree.ElementTree as ElementTree

import numpy as np

from ._errors import ReplayError
from ._replay import _ReplayRun

DAYS_PER_YEAR = 365.25
# The load spectrum's bins (millidegrees): range 0..60 °C by 1 °C, mean 0..130 °C by 5 °C; the
# outer bins take everything beyond them, so every cycle is in one.
RANGE_EDGES = np.append(np.arange(0, 61000, 1000, dtype="float64"), np.inf)
MEAN_EDGES = np.concatenate([[-np.inf], np.arange(0, 135000, 5000, dtype="float64"), [np.inf]])


def describe_config(text):
    """Names of the junctions and the trip targets (zone, target) of a configuration's XML."""
    root = ElementTree.fromstring(text)
    junctions = root.find("junctions")
    names = []
    if junctions is not None:
        for child in junctions:
            if child.tag.startswith("junction_temp") and child.tag[len("junction_temp"):].isdigit():
                if child.get("name"):
                    names.append(child.get("name"))
    trips = []
    para = root.find("boot_thermal/para")
    if para is not None:
        for node in para:
            zone = node.get("tz")
            targets = [t.strip() for t in (node.get("target") or "").split(",") if t.strip()]
            for target in targets:
                try:
                    value = int(target)
                except ValueError:
                    continue
                if zone and (zone, value) not in trips:
                    trips.append((zone, value))
    return {"junctions": names, "trips": trips}


def trip_column(zone, target):
    return f"minutes_above_{zone}_{target}"


def replay_task(task):
    """One trace under one configuration. ``task`` holds: trace (path), row (the manifest's columns),
    config (name), config_text, described (describe_config's), budget, years. Returns
    (fleet row, load spectrum or None, failure reason or None)."""
    row = dict(task["row"])
    row["config"] = task["config"]
    options = {}
    if row.get("start"):
        options["start_wall"] = row["start"]
    described = task["described"]
    request = {"columns": described["junctions"], "above": [[z, t] for z, t in described["trips"]],
               "range_edges": _edges(RANGE_EDGES), "mean_edges": _edges(MEAN_EDGES)}
    try:
        with _ReplayRun(task["config_text"], task["trace"], timezone=row.get("timezone") or None,
                        options=options, stats=request) as run:
            s = run.summary()
            stats = run.stats()
    except ReplayError as error:
        return row, None, str(error)
    days = s["passes"] * s["period_ms"] / 86400000.0
    per_day = list(s["damage_by_day"].values())
    mean_per_day = s["damage"] / days if days > 0 else float("nan")
    budget, years = task["budget"], task["years"]
    row.update({
        "damage_total": s["damage_total"],
        "cycles": s["cycles"],
        "rows": s["rows"],
        "days": days,
        "lifetime_damage": mean_per_day * DAYS_PER_YEAR * years,
        "damage_per_day_mean": mean_per_day,
        "damage_per_day_max": max(per_day) if per_day else 0.0,
        "years_to_budget": budget / (mean_per_day * DAYS_PER_YEAR) if mean_per_day > 0 else math.inf,
    })
    for name in described["junctions"]:
        row["max_" + name] = stats["max"].get(name, float("nan"))
    minutes_per_pass = s["period_ms"] / 60000.0
    above = {(zone, target): passes for zone, target, passes in stats["above"]}
    for zone, target in described["trips"]:
        passes = above.get((zone, float(target)))
        row[trip_column(zone, target)] = passes * minutes_per_pass if passes is not None else float("nan")
    row["substitutions"] = s["substitutions"]
    row["replay_cpu_s"] = s["cpu_s"]
    return row, np.asarray(stats["spectrum"], dtype="int64").reshape(len(RANGE_EDGES) - 1, len(MEAN_EDGES) - 1), None


def _edges(edges):
    return [("inf" if e > 0 else "-inf") if math.isinf(e) else float(e) for e in edges]
