#!/usr/bin/env python3
"""The repair model (two machines, each failing at rate lam, one repairman at
rate mu = 2, production 3 per working machine) over 50 failure rates: the
mean and standard deviation of the production in [0, 10], the long-run
production rate, and the distribution of the production for four rates.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/repair_sweep.py docs/img/python_repair_sweep.png
"""
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

import mrm

N, MU, T = 2, 2.0, 10.0


def repair_model(lam):
    # State x: the number of working machines; all of them work at the start.
    x = np.arange(N + 1)
    rows = np.concatenate([x[1:], x[:-1]])
    cols = np.concatenate([x[1:] - 1, x[:-1] + 1])
    rates = np.concatenate([x[1:] * lam, np.full(N, MU)])
    return mrm.Model.from_arrays((rows, cols, rates), R=3.0 * x, P0=(x == N).astype(float))


rates = np.linspace(0.05, 2.5, 50)
mean, sd, longrun = [], [], []
for lam in rates:
    model = repair_model(lam)
    m = model.moments(T, n=2)[0]  # E[B(T)^0], E[B(T)], E[B(T)^2]
    mean.append(m[1])
    sd.append(np.sqrt(m[2] - m[1] ** 2))
    longrun.append(model.reward_rate())
mean, sd, longrun = map(np.array, (mean, sd, longrun))

fig, (left, right) = plt.subplots(1, 2, figsize=(10, 4))
left.fill_between(rates, mean - sd, mean + sd, alpha=0.3, label="mean ± one standard deviation")
left.plot(rates, mean, label="mean production in [0, %g]" % T)
left.plot(rates, T * np.array(longrun), "--", label="%g × long-run production rate" % T)
left.set_xlabel("failure rate per machine")
left.set_ylabel("production")
left.legend()

levels = np.linspace(0, 3 * N * T, 121)
for lam in (0.1, 0.5, 1.0, 2.0):
    F = repair_model(lam).distribution(T, levels)
    right.plot(levels, F, label="failure rate %g" % lam)
right.set_xlabel("production x in [0, %g]" % T)
right.set_ylabel("Pr(production ≤ x)")
right.legend()
fig.tight_layout()
fig.savefig(sys.argv[1] if len(sys.argv) > 1 else "repair_sweep.png", dpi=90)

for lam, mu_, s in list(zip(rates, mean, sd))[::10]:
    print("%5.2f  %9.4f  %8.4f" % (lam, mu_, s))
