"""Markov reward models from Python: the suite's loaders and kernels, numpy in and out.

A model comes from a raw model file, from model descriptions, from PRISM's
explicit files or from arrays; its queries compute what the programs compute
(brevan, quenta, varlox, tarvik, kestrum, mirelt, Calmora, Gaugent) with the
same code. A failure raises :class:`mrm.Error` with the program's message;
notices arrive as :class:`mrm.Notice` warnings.
"""

import collections
import os
import warnings

import numpy as np

from . import _mrm

__all__ = ["Model", "Error", "Notice", "Transient", "Absorption", "bounds"]


class Error(RuntimeError):
    """A model or a query the suite refused, with the program's message."""


class Notice(UserWarning):
    """A notice of the suite: a default filled in, input it ignored or repaired."""


# Lines the programs print while they work; neither notices nor reasons.
_PROGRESS = ("Starting Markov reward model analysis", "q=", "q = ", "d = ", "lambda=", "--> ")


def _is_notice(line):
    return line.startswith(("Notice", "Warning", "Steady state solver not yet implemented",
                            "Absorption is not certain"))


def _settle(report):
    """Raises the message of a failed call, or warns with its notices."""
    failed, text = report
    lines = [line for line in text.splitlines() if line.strip()]
    for line in lines:
        if _is_notice(line):
            warnings.warn(line, Notice, stacklevel=3)
    if failed:
        reasons = [line for line in lines
                   if not line.startswith(" ") and not line.startswith(_PROGRESS) and not _is_notice(line)]
        raise Error("\n".join(reasons or lines) or "the computation failed")


def _times(times):
    t = np.atleast_1d(np.asarray(times, dtype=float))
    if t.ndim != 1:
        raise ValueError("times must be a number or a sequence of numbers")
    return t


_KINDS = {
    "second-order-loss": _mrm.VARLOX,
    "loss": _mrm.VARLOX,
    "partial-loss": _mrm.TARVIK,
    "second-order": _mrm.QUENTA,
    "first-order": _mrm.BREVAN,
}

Transient = collections.namedtuple("Transient", "moments reach probabilities")
Transient.__doc__ = """mrmtransient's results: moments (times × orders 1…n) of the reward
rate R(X_t), the probability of having reached the target by t (None
without a target), the state probabilities (times × states, when asked)."""

Absorption = collections.namedtuple("Absorption", "moments perstate split")
Absorption.__doc__ = """mrmabsorb's results: orders 0…n of the reward until absorption from P0
(order 0: the probability of absorption; nan where absorption is not
certain), the same for a start in each state (states × orders), and the
probability of ending in each absorbing state (None unless asked)."""


def _marks(target, n):
    if target is None:
        return []
    marks = np.asarray(target, dtype=float).ravel()
    return list(marks)


_SOLVERS = {None: _mrm.MULTILEVEL, "multilevel": _mrm.MULTILEVEL, "sor": _mrm.SOR}


class Model:
    """A Markov reward model: the generator Q, the vectors R, S, Alpha, P0.

    A vector the model does not give takes each query's default, as in the
    programs: R ones, S zeros, Alpha ones, P0 a start in state 0 (with a
    notice).
    """

    def __init__(self):
        raise TypeError("use Model.from_raw, from_descriptions, from_prism or from_arrays")

    @classmethod
    def _new(cls):
        model = object.__new__(cls)
        model._m = _mrm._Model()
        return model

    @classmethod
    def from_raw(cls, path):
        """A raw model file, as the programs' -raw reads it."""
        model = cls._new()
        _settle(_mrm.load_raw(model._m, os.fspath(path)))
        return model

    @classmethod
    def from_descriptions(cls, Q, R=None, P0=None, S=None, Alpha=None):
        """Model descriptions, as the programs' -formalizm Q=… R=… reads them."""
        inputs = [("Q", os.fspath(Q))]
        for name, path in (("R", R), ("S", S), ("Alpha", Alpha), ("P0", P0)):
            if path is not None:
                inputs.append((name, os.fspath(path)))
        model = cls._new()
        _settle(_mrm.load_descriptions(model._m, inputs))
        return model

    @classmethod
    def from_prism(cls, base, srew=None):
        """PRISM's explicit files BASE.tra (with .srew, .lab, .sta where they exist)."""
        model = cls._new()
        _settle(_mrm.load_prism(model._m, os.fspath(base), "" if srew is None else os.fspath(srew)))
        return model

    @classmethod
    def from_arrays(cls, Q, R=None, P0=None, S=None, Alpha=None, n=None):
        """Off-diagonal rates as a scipy.sparse matrix, a dense array, or a
        tuple (rows, columns, rates) with the state count n; a diagonal given
        is ignored (the exit rates come from the other rates)."""
        if isinstance(Q, tuple):
            rows, cols, rates = (np.asarray(a).ravel() for a in Q)
            if n is None:
                n = int(max(rows.max(initial=-1), cols.max(initial=-1))) + 1
        else:
            import scipy.sparse as sp

            coo = sp.coo_matrix(Q)
            if coo.shape[0] != coo.shape[1]:
                raise ValueError("Q must be square, not %d x %d" % coo.shape)
            rows, cols, rates = coo.row, coo.col, coo.data
            n = coo.shape[0] if n is None else n
        model = cls._new()
        _settle(_mrm.load_arrays(model._m, int(n), rows, cols, rates))
        for name, v in (("R", R), ("S", S), ("Alpha", Alpha), ("P0", P0)):
            if v is not None:
                v = np.asarray(v, dtype=float).ravel()
                if v.size != n:
                    raise Error("Vector %s has %d entries, but the model has %d states!" % (name, v.size, n))
                model._m.set_vector(name, v)
        return model

    @property
    def n(self):
        """The number of states."""
        return self._m.n

    @property
    def states(self):
        """The state names: a description's or PRISM's, else the indices."""
        names = self._m.names
        return list(names) if names else [str(i) for i in range(self.n)]

    @property
    def Q(self):
        """The generator as a scipy.sparse.csr_matrix, its diagonal the negated exit rates."""
        import scipy.sparse as sp

        n, ptr, col, val = _mrm.generator(self._m)
        return sp.csr_matrix((val, col, ptr), shape=(n, n))

    def _vector(self, name):
        v = self._m.vectors.get(name)
        return None if v is None or v.size == 0 else v

    @property
    def R(self):
        """The reward rates as given, or None."""
        return self._vector("R")

    @property
    def S(self):
        return self._vector("S")

    @property
    def Alpha(self):
        return self._vector("Alpha")

    @property
    def P0(self):
        """The initial distribution as given, or None."""
        return self._vector("P0")

    def moments(self, times, n=4, kind="first-order", perstate=False, threads=0):
        """Moments 0…n of the reward accumulated in [0, t] for every t.

        kind: "first-order" (brevan), "second-order" (quenta), "loss"
        (varlox), "partial-loss" (tarvik). Shape (len(times), n+1), or
        (len(times), states, n+1) for a start in each state (perstate, with
        first-order and second-order). threads: 0 for one per core; every
        count gives the same bits.
        """
        if kind not in _KINDS:
            raise ValueError("kind must be one of %s" % ", ".join(sorted(_KINDS)))
        t = _times(times)
        report, values = _mrm.moments(self._m, _KINDS[kind], list(t), int(n), bool(perstate), int(threads))
        _settle(report)
        return values

    def distribution(self, times, levels, method="kestrum", normalized=False):
        """Pr(reward accumulated in [0, t] <= level) for every level.

        times: one t (result of shape (len(levels),)) or several (shape
        (len(times), len(levels))). normalized: the levels are per unit of
        time. method: "kestrum" or "mirelt".
        """
        if method not in ("kestrum", "mirelt"):
            raise ValueError('method must be "kestrum" or "mirelt"')
        x = [float(v) for v in np.atleast_1d(np.asarray(levels, dtype=float)).ravel()]
        rows = []
        for t in _times(times):
            report, values = _mrm.distribution(self._m, float(t), x, method == "mirelt", bool(normalized), False)
            _settle(report)
            rows.append(values)
        return rows[0] if np.ndim(times) == 0 else np.vstack(rows)

    def quantile(self, time, probs, method="kestrum", normalized=False):
        """The smallest level x with Pr(reward in [0, t] <= x) >= p for every
        p in (0, 1), to a relative 1e-9 (the programs' -quantile); per unit
        of time when normalized."""
        if method not in ("kestrum", "mirelt"):
            raise ValueError('method must be "kestrum" or "mirelt"')
        p = [float(v) for v in np.atleast_1d(np.asarray(probs, dtype=float)).ravel()]
        report, values = _mrm.distribution(self._m, float(time), p, method == "mirelt", bool(normalized), True)
        _settle(report)
        return values[0] if np.ndim(probs) == 0 else values

    def steady_state(self, solver=None, threads=0, tail=1e-12):
        """The stationary distribution, by Calmora's solver ("multilevel", the
        default, or "sor"). The multilevel solver holds every probability of
        at least tail (1e-300 to 1; below 1e-12 at more cycles) to a relative
        balance of 1e-9, as Calmora's -tail."""
        if solver not in _SOLVERS:
            raise ValueError('solver must be "multilevel" or "sor"')
        tail = float(tail)
        if not 1e-300 <= tail <= 1.0:
            raise ValueError("tail must be a number from 1e-300 to 1")
        report, pi, closed = _mrm.steady_state(self._m, _SOLVERS[solver], int(threads), tail)
        if closed > 1 and not report[0]:
            warnings.warn(
                "Warning: the chain has %d closed classes; its stationary distribution is not unique "
                "and depends on the initial state (this is one of them)" % closed,
                Notice,
                stacklevel=2,
            )
        _settle(report)
        return pi

    def transient(self, times, n=2, target=None, perstate=False, threads=0):
        """At every t: the moments 1…n of the reward rate R(X_t) and, with a
        target (one mark per state, non-zero for the target states), the
        probability of having reached it by t (mrmtransient)."""
        t = _times(times)
        report, moments, reach, probabilities = _mrm.transient(self._m, list(t), int(n), _marks(target, self.n),
                                                               bool(perstate), int(threads))
        _settle(report)
        return Transient(moments, reach, probabilities)

    def absorb(self, n=2, target=None, split=False):
        """Moments 0…n of the reward accumulated until absorption in a state
        without exits or, with a target, in a target state (mrmabsorb)."""
        report, moments, perstate, shares = _mrm.absorb(self._m, int(n), _marks(target, self.n), bool(split))
        _settle(report)
        return Absorption(moments, perstate, shares)

    def completion_time_moments(self, levels, n=2, normalized=False, threads=0):
        """Moments 0…n of the time needed to accumulate each reward level
        (Zenthor's CT mode; normalized divides order k by level^k). The
        chain starts from P0 or, when the model gives none, from its
        stationary distribution; every reward rate must be positive."""
        x = [float(v) for v in np.atleast_1d(np.asarray(levels, dtype=float)).ravel()]
        report, values = _mrm.completion_time(self._m, x, int(n), bool(normalized), int(threads))
        _settle(report)
        return values

    def reward_rate(self, solver=None, threads=0):
        """The long-run reward rate: the stationary distribution weighted by R."""
        pi = self.steady_state(solver, threads)
        R = self.R
        return float(pi.sum() if R is None else pi @ R)

    def __repr__(self):
        return "<mrm.Model with %d states>" % self.n


def bounds(moments, x, a, b):
    """Gaugent's bounds at every x for a distribution on [a, b] with the
    moments m0 = 1, m1, … (at most 17 are used). Columns: an upper bound of
    Pr(X <= x), a lower bound of Pr(X < x), an upper bound of Pr(X >= x),
    a lower bound of Pr(X > x)."""
    m = [float(v) for v in np.asarray(moments, dtype=float).ravel()]
    xs = [float(v) for v in np.atleast_1d(np.asarray(x, dtype=float)).ravel()]
    try:
        out = _mrm.bounds(m, xs, float(a), float(b))
    except RuntimeError as e:
        raise Error(str(e).strip()) from None
    return out[0] if np.ndim(x) == 0 else out
