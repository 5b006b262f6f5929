#!/usr/bin/env python3
"""Per-call cost of the mrm module on the three-state repair model, where the
kernels' own work is a few microseconds: what remains is the call's overhead
(argument conversion, the console capture, the GIL, building the result).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_overhead.py [calls]
"""
import statistics
import sys
import time
import warnings

import mrm

CALLS = int(sys.argv[1]) if len(sys.argv) > 1 else 20000

model = mrm.Model.from_arrays(([0, 1, 1, 2], [1, 0, 2, 1], [1.0, 0.5, 2.0, 1.0]), R=[6, 3, 0], P0=[1, 0, 0])
moments4 = [1.0, 0.5, 1 / 3, 0.25, 0.2]

cases = {
    "moments(0.0, n=1): no steps": lambda: model.moments(0.0, n=1, threads=1),
    "moments(1.0, n=1)": lambda: model.moments(1.0, n=1, threads=1),
    "moments(1.0, n=4, second-order)": lambda: model.moments(1.0, n=4, kind="second-order", threads=1),
    "distribution(1.0, [2.5])": lambda: model.distribution(1.0, [2.5]),
    "steady_state()": lambda: model.steady_state(threads=1),
    "transient(1.0, n=1)": lambda: model.transient(1.0, n=1, threads=1),
    "absorb(n=1, target)": lambda: model.absorb(n=1, target=[1, 0, 0]),
    "bounds(5 moments, 0.5, 0, 1)": lambda: mrm.bounds(moments4, 0.5, 0, 1),
    "from_arrays(3 states)": lambda: mrm.Model.from_arrays(([0, 1, 1, 2], [1, 0, 2, 1], [1.0, 0.5, 2.0, 1.0]),
                                                           R=[6, 3, 0], P0=[1, 0, 0]),
}

warnings.simplefilter("ignore", mrm.Notice)
print("%-34s %12s %12s" % ("call", "median µs", "min µs"))
for name, call in cases.items():
    for _ in range(200):
        call()
    samples = []
    batch = 100
    for _ in range(max(1, CALLS // batch)):
        start = time.perf_counter()
        for _ in range(batch):
            call()
        samples.append((time.perf_counter() - start) / batch * 1e6)
    print("%-34s %12.1f %12.1f" % (name, statistics.median(samples), min(samples)))
