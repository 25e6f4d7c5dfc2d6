"""Configurations and traces as the replay and the checker take them: paths, text or frames."""

import os

import numpy as np
import pandas as pd


def is_xml_text(config):
    return isinstance(config, str) and config.lstrip().startswith("<")


def config_file(config, work):
    """A path for ``config``: itself, or a file in ``work`` holding the XML text."""
    if is_xml_text(config):
        path = os.path.join(work, "thermal_config.xml")
        with open(path, "w", encoding="utf-8") as f:
            f.write(config)
        return path
    return os.fspath(config)


def trace_file(trace, work):
    """A path for ``trace``: itself, or a CSV in ``work`` written from a DataFrame."""
    if not isinstance(trace, pd.DataFrame):
        return os.fspath(trace)
    if "time_ms" not in trace.columns:
        raise ValueError("a trace DataFrame needs a time_ms column (milliseconds) and zone columns")
    frame = trace[["time_ms"] + [c for c in trace.columns if c != "time_ms"]].copy()
    for column in frame.columns:
        values = frame[column]
        # Whole numbers held as floats are written as whole numbers; anything else is written as
        # it is and the reader words what is wrong with it.
        if values.dtype.kind == "f" and values.notna().all() and np.all(np.mod(values.to_numpy(), 1) == 0):
            frame[column] = values.astype("int64")
    path = os.path.join(work, "trace.csv")
    frame.to_csv(path, index=False)
    return path
