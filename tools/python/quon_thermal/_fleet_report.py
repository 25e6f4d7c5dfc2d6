"""The fleet's reports from its per-trace rows: summary.txt, rainflow_<config>.csv and fleet.png."""

import math

import numpy as np
import pandas as pd

from ._fleet_work import MEAN_EDGES, RANGE_EDGES

LEVELS = [("p50", 50), ("p90", 90), ("p99", 99)]


def levels(values):
    """p50, p90, p99 (numpy's linear interpolation between order statistics) and max of ``values``."""
    values = np.asarray(values, dtype="float64")
    if len(values) == 0:
        return {name: float("nan") for name in ["p50", "p90", "p99", "max"]}
    out = {name: float(np.percentile(values, q)) for name, q in LEVELS}
    out["max"] = float(np.max(values))
    return out


def _number(v):
    if isinstance(v, float) and math.isinf(v):
        return "inf"
    if isinstance(v, float) and math.isnan(v):
        return "-"
    return f"{v:.6g}" if abs(v) < 1e6 else f"{v:.6e}"


def _line(label, values, unit=""):
    l = levels(values)
    return f"  {label:<34}" + "  ".join(f"{k} {_number(v)}" for k, v in l.items()) + (f"  ({unit})" if unit else "")


def summary_text(rows, configs, budget, years, failed_count):
    """summary.txt: per configuration, per usage profile, and paired differences against the first
    configuration."""
    out = [f"fleet: {rows['device'].nunique() if len(rows) else 0} devices, {len(configs)} configuration(s), "
           f"budget {budget:g} damage units over {years:g} years",
           "percentiles: numpy's linear interpolation between order statistics; projected life = budget / "
           "(mean damage per day x 365.25)",
           f"failed: {failed_count} trace replays (failed.csv)", ""]
    for name, path in configs:
        part = rows[rows["config"] == name]
        out.append(f"configuration {name} ({path}): {len(part)} traces, {part['days'].sum():.2f} device-days")
        out.append(_line("damage per day:", part["damage_per_day_mean"], "damage units"))
        out.append(_line("projected life:", part["years_to_budget"], "years"))
        reach = int((part["years_to_budget"] <= years).sum())
        share = f"{reach / len(part) * 100:.1f}%" if len(part) else "-"
        out.append(f"  reach the budget within {years:g} years: {reach} of {len(part)} ({share})")
        if "profile" in part.columns and part["profile"].astype(str).str.len().gt(0).any():
            out.append("  by usage profile:")
            for profile, group in part.groupby("profile", sort=True):
                l = levels(group["damage_per_day_mean"])
                r = int((group["years_to_budget"] <= years).sum())
                out.append(f"    {str(profile):<12} {len(group):>6} devices  damage per day p50 {_number(l['p50'])} "
                           f"p90 {_number(l['p90'])} max {_number(l['max'])}  reach the budget {r} "
                           f"({r / len(group) * 100:.1f}%)")
        out.append("")
    if len(configs) >= 2:
        base = configs[0][0]
        a = rows[rows["config"] == base].set_index("trace")
        for name, _ in configs[1:]:
            b = rows[rows["config"] == name].set_index("trace")
            both = a.index.intersection(b.index)
            diff = b.loc[both, "damage_per_day_mean"] - a.loc[both, "damage_per_day_mean"]
            life = b.loc[both, "years_to_budget"] - a.loc[both, "years_to_budget"]
            out.append(f"paired difference {name} - {base} over {len(both)} devices replayed with both:")
            out.append(_line("damage per day:", diff, "damage units"))
            finite = life[np.isfinite(life)]
            out.append(_line("projected life:", finite, "years"))
            out.append(f"  more damage per day under {name}: {int((diff > 0).sum())} devices, less: "
                       f"{int((diff < 0).sum())}")
            out.append("")
    return "\n".join(out)


def spectrum_frame(counts):
    """rainflow_<config>.csv: one row per bin of the summed load spectrum (millidegrees)."""
    rows = []
    for i in range(len(RANGE_EDGES) - 1):
        for j in range(len(MEAN_EDGES) - 1):
            rows.append((RANGE_EDGES[i], RANGE_EDGES[i + 1], MEAN_EDGES[j], MEAN_EDGES[j + 1], int(counts[i, j])))
    return pd.DataFrame(rows, columns=["range_from", "range_to", "mean_from", "mean_to", "cycles"])


def draw(path, rows, configs, spectra, years):
    """fleet.png: damage per day per configuration, projected life, the first configuration's load
    spectrum as a heat map."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import LogNorm

    fig, axes = plt.subplots(1, 3, figsize=(17, 5))
    for name, _ in configs:
        part = rows[rows["config"] == name]
        if len(part):
            axes[0].hist(part["damage_per_day_mean"], bins=30, alpha=0.55, label=name)
            life = np.sort(np.clip(part["years_to_budget"].to_numpy(dtype="float64"), 0, 100))
            axes[1].step(life, np.arange(1, len(life) + 1) / len(life), where="post", label=name)
    axes[0].set(title="damage per day", xlabel="damage units per day", ylabel="devices")
    axes[0].legend()
    axes[1].axvline(years, color="red", linestyle="--", label=f"{years:g} years")
    axes[1].set(title="projected life (years to the budget)", xlabel="years (clipped at 100)",
                ylabel="share of devices at or below")
    axes[1].legend()
    name = configs[0][0]
    counts = spectra.get(name)
    if counts is not None and counts.sum() > 0:
        shown = np.ma.masked_equal(counts.T.astype("float64"), 0)
        # The open outer bins drawn one bin wide.
        range_edges = np.append(RANGE_EDGES[:-1], RANGE_EDGES[-2] + 1000) / 1000.0
        mean_edges = np.concatenate([[MEAN_EDGES[1] - 5000], MEAN_EDGES[1:-1], [MEAN_EDGES[-2] + 5000]]) / 1000.0
        mesh = axes[2].pcolormesh(range_edges, mean_edges, shown, norm=LogNorm(), cmap="viridis")
        fig.colorbar(mesh, ax=axes[2], label="cycles")
    axes[2].set(title=f"load spectrum of {name} (the fleet's cycles)", xlabel="range (°C)", ylabel="mean (°C)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
