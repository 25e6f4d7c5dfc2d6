"""quon_thermal.rainflow: the daemon's own streaming rainflow count over any series."""

import numpy as np
import pandas as pd

from ._replay import replay

# One real input read as it is (no range substitution), one junction equal to it, the damage
# accounting counting that junction. The damage formula only has to be valid.
_COUNTING_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<quon_thermal>
  <junctions>
    <interval>1</interval>
    <para his_length="1" init_value="0" standard_deviation_threshold="0,1"/>
    <sensor0 name="value" type="series" prop_func="*" prop_value="1" range_low="-2147483648"
             range_high="2147483647" tolerance="0"/>
    <junction_temp0 name="counted" write_path="/sys/kernel/quon_thermal/counted">
      <junction_temp_calculation_operators input_sensor="0" input_index="0">
        <operator100 cal="=" input_nodes="0" output="1"/>
      </junction_temp_calculation_operators>
    </junction_temp0>
  </junctions>
  <lifespan>
    <config sensor="counted"/>
    <operators>
      <operator100 cal="*" input_nodes="2,-1" input_values="0.000001" output="1"/>
    </operators>
  </lifespan>
</quon_thermal>
"""

CYCLE_COLUMNS = ["range", "mean", "max", "start", "end", "duration"]


def rainflow(values, times=None):
    """Every closed cycle of ``values`` as the daemon's damage accounting counts them: a DataFrame,
    one row per cycle in the order they closed, with

    range     the cycle's range (upper minus lower turning point), in the values' unit
    mean      the middle of the two turning points
    max       the upper turning point
    start     the time of the cycle's first turning point (s)
    end       the time at which the path crossed back through that level, closing it (s)
    duration  end - start (s)

    values  a sequence of numbers in the unit the daemon counts (millidegrees for a junction);
            counted, as the daemon counts its junction, truncated to whole units. Samples at or
            beyond the daemon's counting range (160000 and -275000) are dropped, as it drops them.
    times   seconds of each sample (non-decreasing); default 0, 1, 2, ... The count sees whole
            seconds, as the daemon's store does.

    The count is the daemon's (the same code, run by the replay engine over a one-input
    configuration), one sample at a time: a sample extends the last turning point or becomes a
    new one, and the cycle between turning points S and M is closed as soon as the path from M
    comes back to S's level. That is the ASTM E1049 four-point rule applied as the points arrive
    (the inner range is removed once both neighbouring ranges are at least as large), so the full
    cycles equal those of the four-point method on the same turning points. Unlike the ASTM
    three-point method it counts no half cycles: the residue (the open funnel of turning points)
    is neither counted at the end nor around the start; it stays open, as on the handset, where
    it carries over to later samples. A series whose largest swing is never closed therefore
    yields fewer cycles than a three-point count, which ends by counting its residue as halves.
    """
    values = np.asarray(values, dtype="float64")
    if values.ndim != 1:
        raise ValueError("rainflow() wants a one-dimensional series of values")
    if times is None:
        seconds = np.arange(len(values), dtype="float64")
    else:
        seconds = np.asarray(times, dtype="float64")
        if seconds.shape != values.shape:
            raise ValueError(f"rainflow(): {len(seconds)} times for {len(values)} values")
    if len(values) == 0:
        return pd.DataFrame({c: pd.Series(dtype="float64") for c in CYCLE_COLUMNS})
    if not (np.isfinite(values).all() and np.isfinite(seconds).all()):
        raise ValueError("rainflow(): values and times must be finite numbers")
    trace = pd.DataFrame({"time_ms": np.round(seconds * 1000.0).astype("int64"),
                          "value": np.trunc(values).astype("int64")})
    counted = replay(_COUNTING_CONFIG, trace, every_row=True).cycles
    return cycles_of_replay(counted)


def cycles_of_replay(cycles):
    """The rainflow() columns of a replay's ``cycles`` frame (cycles.csv)."""
    lower = np.minimum(cycles["start_temp"], cycles["turn_temp"])
    return pd.DataFrame({
        "range": cycles["range"].astype("float64"),
        "mean": (lower + cycles["range"] / 2.0).astype("float64"),
        "max": cycles["upper_temp"].astype("float64"),
        "start": cycles["start_s"].astype("float64"),
        "end": cycles["end_s"].astype("float64"),
        "duration": (cycles["end_s"] - cycles["start_s"]).astype("float64"),
    })


def rainflow_matrix(cycles, range_bins, mean_bins):
    """The load spectrum: the number of ``cycles`` (rainflow()'s frame, or any frame with ``range``
    and ``mean`` columns) in each range x mean bin. ``range_bins`` and ``mean_bins`` are bin edges
    (as numpy.histogram2d takes them; the last bin includes its right edge) or bin counts. Returns a
    DataFrame indexed by range interval, one column per mean interval; cycles outside the edges are
    left out."""
    counts, range_edges, mean_edges = np.histogram2d(
        np.asarray(cycles["range"], dtype="float64"), np.asarray(cycles["mean"], dtype="float64"),
        bins=[range_bins, mean_bins])
    return pd.DataFrame(counts.astype("int64"),
                        index=pd.IntervalIndex.from_breaks(range_edges, closed="left", name="range"),
                        columns=pd.IntervalIndex.from_breaks(mean_edges, closed="left", name="mean"))
