"""quon_thermal.check: the configuration checker's findings."""

import collections
import os

from . import _native
from ._inputs import is_xml_text

Finding = collections.namedtuple("Finding", "line severity message category")
Finding.__doc__ = """One finding of the checker: ``line`` (1-based, 0 for the file as a whole),
``severity`` ("error" or "warning"), ``message`` and the rule family (``category``)."""


def check(config, zones=None):
    """The findings of quon-thermal-replay --check for ``config`` (a path or the XML text), sorted by
    line, as a list of :class:`Finding`. Empty: clean.

    zones  the device's thermal zone types: a list of names, a file of names (one per line) or a
           device tree (DIR/sys/devices/virtual/thermal/thermal_zone*/type); a zone the device
           lacks is then an error. Without it a trip zone or boot record column that no real input
           reads is a warning.

    A file that cannot be read or parsed is a finding at line 0 (the command's status 2), as the
    command reports it.
    """
    if zones is not None and not isinstance(zones, str) and isinstance(zones, os.PathLike):
        zones = os.fspath(zones)
    text = is_xml_text(config)
    _status, findings = _native.check(config if text else os.fspath(config), text, zones)
    return [Finding(line, severity, message, category) for line, severity, category, message in findings]
