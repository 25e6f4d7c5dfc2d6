#!/usr/bin/env python3
"""A long handset-like trace for quon-thermal-replay: the zones of
examples/thermal_config.xml, one row per second, millidegrees.

The load changes now and then between idle and heavy; every zone follows it
with its own lag and offset, plus sensor noise, and reads in steps of 100 m°C
as thermal sensors do. The same seed gives the same trace.

usage: gen_trace.py ROWS FILE [SEED]
"""

import random
import sys

ZONES = ("cpu-little", "cpu-mid", "cpu-big", "gpu", "ddr", "modem", "skin")
OFFSETS = (0, 800, 2500, -500, -3000, -5000, -8000)
LAG_S = (30.0, 30.0, 25.0, 40.0, 60.0, 45.0, 300.0)


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    rows = int(sys.argv[1])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    temps = [35000.0] * len(ZONES)
    load = 0.0
    with open(sys.argv[2], "w", encoding="ascii") as out:
        out.write("time_ms," + ",".join(ZONES) + "\n")
        chunk = []
        for k in range(rows):
            if rng.random() < 0.01:
                load = rng.choice((0.0, 0.0, 0.2, 0.5, 0.9))
            target = 33000 + load * 40000
            for i in range(len(ZONES)):
                temps[i] += (target + OFFSETS[i] - temps[i]) / LAG_S[i] + rng.gauss(0, 80)
            chunk.append("%d,%s\n" % (k * 1000, ",".join(str(int(t) // 100 * 100) for t in temps)))
            if len(chunk) >= 100000:
                out.write("".join(chunk))
                chunk = []
        out.write("".join(chunk))
    return 0


if __name__ == "__main__":
    sys.exit(main())
