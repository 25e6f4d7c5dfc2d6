"""The trace CSV that quon-thermal-replay reads: `time_ms`, then one column of
millidegrees per zone type. Shared by the recorder and the ftrace import."""
import gzip
import io
import re

TIME_COLUMN = "time_ms"
# The replay splits at commas and trims blanks, and knows no quoting.
_UNSAFE = re.compile(r"[,\s\x00-\x1f\x7f]")


def clean_name(name, fallback):
    """A zone type as a column name: nothing that would split the header."""
    name = _UNSAFE.sub("_", name.strip())
    return name or fallback


def column_names(types):
    """Unique column names for zone types in zone order: a type's first zone
    keeps the name, the later ones become TYPE#1, TYPE#2, ..."""
    taken = {TIME_COLUMN}
    names = []
    for zone_type in types:
        name = zone_type
        n = 0
        while name in taken:
            n += 1
            name = f"{zone_type}#{n}"
        taken.add(name)
        names.append(name)
    return names


def is_whole(text):
    return re.fullmatch(r"-?[0-9]{1,10}", text) is not None and -2**31 <= int(text) < 2**31


class TraceWriter:
    """Writes rows as they come; plain files are flushed row by row so a crash
    keeps what was recorded, a .gz file every `gz_flush_rows` rows."""

    def __init__(self, path, columns, gz_flush_rows=60):
        self.path = path
        self.gz = path.endswith(".gz")
        if self.gz:
            raw = open(path, "wb")
            self._gz = gzip.GzipFile(fileobj=raw, mode="wb", mtime=0)
            self._raw = raw
            self.out = io.TextIOWrapper(self._gz, encoding="utf-8", newline="\n")
        else:
            self.out = open(path, "w", encoding="utf-8", newline="\n")
        self.rows = 0
        self._flush_every = gz_flush_rows if self.gz else 1
        self.out.write(",".join([TIME_COLUMN] + list(columns)) + "\n")
        self.out.flush()

    def row(self, time_ms, cells):
        """cells: whole millidegrees as text, or "" for a failed read."""
        self.out.write(str(time_ms) + "," + ",".join(cells) + "\n")
        self.rows += 1
        if self.rows % self._flush_every == 0:
            self.flush()

    def flush(self):
        self.out.flush()
        if self.gz:
            self._gz.flush()
            self._raw.flush()

    def close(self):
        if self.out is None:
            return
        self.out.close()
        if self.gz:
            self._raw.close()
        self.out = None
