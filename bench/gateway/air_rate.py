#!/usr/bin/env python3
"""air_rate.py START END COUNT AIR_LOG...: messages per second of a delivery
run that began at START (seconds since the epoch) and was seen done at END.

The run ends with the last message on the air, at the time its box logged
it (the last line of each simulator's air log); the look that saw the run
done only waits for it. END is the end when no air log gives a time inside
the run."""
import datetime
import json
import sys

start, end, count = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
last = 0.0
for name in sys.argv[4:]:
    lines = [line for line in open(name) if line.strip()]
    if lines:
        at = json.loads(lines[-1])["at"].replace("Z", "+00:00")
        last = max(last, datetime.datetime.fromisoformat(at).timestamp())
print(int(count / ((last if start < last <= end else end) - start)))
