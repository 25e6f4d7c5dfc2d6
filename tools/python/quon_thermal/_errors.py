"""Exceptions of the package: one per exit status of quon-thermal-replay."""


class ReplayError(Exception):
    """A replay that did not complete. ``status`` is quon-thermal-replay's exit status for the same
    input and the message is the one the command prints after its name."""

    status = None

    def __init__(self, message, status=None):
        super().__init__(message)
        if status is not None:
            self.status = status


class TraceError(ReplayError, ValueError):
    """The trace cannot be replayed (status 1): the message names the line and the reason."""

    status = 1


class ConfigError(ReplayError, ValueError):
    """The configuration cannot be replayed (status 2): the message carries the daemon's lines."""

    status = 2


class OutputError(ReplayError, OSError):
    """The replay's files could not be written (status 3)."""

    status = 3


class UsageError(ReplayError, ValueError):
    """An option the replay cannot use (status 4), as the command line would reject it."""

    status = 4


class FitRejected(ReplayError):
    """The fit did not converge or did not improve the holdout (status 5); fit.txt says which."""

    status = 5


class ReplayCrashed(ReplayError, RuntimeError):
    """The replay's process died (a signal); the interpreter itself is unharmed."""


_BY_STATUS = {c.status: c for c in (TraceError, ConfigError, OutputError, UsageError, FitRejected)}


def error_for(status, message):
    """The exception for a replay that ended with ``status``."""
    if status < 0:
        return ReplayCrashed(message, status)
    return _BY_STATUS.get(status, ReplayError)(message, status)
