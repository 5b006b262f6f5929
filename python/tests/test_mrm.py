"""The module against the programs: every query gives the numbers the matching
program writes with -precision 17, on the shipped examples."""

import os
import subprocess
import warnings

import numpy as np
import pytest
import scipy.sparse as sp

import mrm

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("MRS_BIN_DIR", os.path.join(HERE, "..", "..", "build", "bin"))
EX = os.environ.get("MRS_EXAMPLES_DIR", os.path.join(HERE, "..", "..", "examples"))

REPAIR = {name: os.path.join(EX, "moments_repair_%s.mdl" % name) for name in ("Q", "R", "S", "Alpha", "P0")}


def run(program, *args, tmp_path):
    """Runs a program with its result in a file; returns the file's rows of numbers."""
    out = tmp_path / (program + ".txt")
    subprocess.run([os.path.join(BIN, program), *args, "-o", str(out)], check=True, capture_output=True)
    return np.array([[float(x) for x in line.split()] for line in out.read_text().splitlines() if line.strip()])


def formalism(*names):
    return ["-formalizm"] + ["%s=%s" % (n, REPAIR[n]) for n in names]


@pytest.fixture(scope="module")
def repair():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", mrm.Notice)
        return mrm.Model.from_descriptions(**REPAIR)


@pytest.mark.parametrize(
    "program,kind,inputs",
    [
        ("brevan", "first-order", ("Q", "R", "P0")),
        ("quenta", "second-order", ("Q", "R", "S", "P0")),
        ("varlox", "loss", ("Q", "R", "S", "Alpha", "P0")),
        ("tarvik", "partial-loss", ("Q", "R", "Alpha", "P0")),
    ],
)
def test_moments_equal_the_programs(repair, tmp_path, program, kind, inputs):
    expected = run(program, *formalism(*inputs), "-time", "from=0", "to=3", "steps=4", "-numofmoms", "3",
                   "-precision", "17", tmp_path=tmp_path)
    got = repair.moments([0, 1, 2, 3], n=3, kind=kind)
    assert got.shape == (4, 4)
    np.testing.assert_array_equal(got, expected[:, 1:])


def test_per_state_moments_equal_brevans(repair, tmp_path):
    out = tmp_path / "per.txt"
    run("brevan", *formalism("Q", "R", "P0"), "-time", "from=1", "to=2", "steps=2", "-numofmoms", "2",
        "-precision", "17", "-perstate", str(out), tmp_path=tmp_path)
    rows = [line.split("\t") for line in out.read_text().splitlines()]
    expected = np.array([[float(x) for x in r[3:6]] for r in rows]).reshape(2, 3, 3)
    np.testing.assert_array_equal(repair.moments([1, 2], n=2, perstate=True), expected)
    # A start in state s is the initial distribution concentrated on s.
    np.testing.assert_allclose(expected[:, 2, :], repair.moments([1, 2], n=2), rtol=1e-14)


@pytest.mark.parametrize("method", ["kestrum", "mirelt"])
def test_distribution_equals_the_programs(tmp_path, method):
    path = os.path.join(EX, "dist_three_state.rrm")
    expected = run(method, "-raw", path, "-time", "2.5", "-reward", "from=0", "to=5", "steps=6",
                   "-precision", "17", tmp_path=tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", mrm.Notice)
        got = mrm.Model.from_raw(path).distribution(2.5, expected[:, 0], method=method)
    np.testing.assert_array_equal(got, expected[:, 1])
    # Only a start in the reward-0 state (P0 = 0.2) that stays there (rate 1) earns nothing.
    assert got[0] == pytest.approx(0.2 * np.exp(-2.5), rel=1e-12)


@pytest.mark.parametrize("method", ["kestrum", "mirelt"])
def test_quantiles_equal_the_programs(tmp_path, method):
    path = os.path.join(EX, "dist_three_state.rrm")
    expected = run(method, "-raw", path, "-time", "2.5", "-quantile", "0.5,0.99,0.999", "-precision", "17",
                   tmp_path=tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", mrm.Notice)
        model = mrm.Model.from_raw(path)
        x = model.quantile(2.5, [0.5, 0.99, 0.999], method=method)
        np.testing.assert_array_equal(x, expected[:, 2])
        # The distribution function crosses each probability at its quantile.
        F = model.distribution(2.5, np.concatenate([x * (1 - 1e-6), x]), method=method)
    assert (F[:3] < [0.5, 0.99, 0.999]).all() and (F[3:] >= [0.5, 0.99, 0.999]).all()


def test_steady_state_equals_calmoras(tmp_path):
    q = os.path.join(EX, "solvers_multiproc_Q.mdl")
    out = tmp_path / "pi.txt"
    subprocess.run([os.path.join(BIN, "Calmora"), q, str(out), "-precision", "17"], check=True, capture_output=True)
    lines = out.read_text().splitlines()
    names = [line.split(" = ")[0][1:-1] for line in lines]
    expected = np.array([float(line.split(" = ")[1]) for line in lines])
    model = mrm.Model.from_descriptions(Q=q)
    assert model.states == names
    np.testing.assert_array_equal(model.steady_state(), expected)
    # Global balance: pi Q = 0 for the generator the model reports.
    pi = model.steady_state(solver="sor")
    assert abs(pi @ model.Q).max() < 1e-8 and pi.sum() == pytest.approx(1.0)


def test_steady_state_tail_holds_small_probabilities():
    # Birth-death chain of ratio 1/2: pi_i = 2^-(i+1) exactly in doubles.
    n = 1000
    up, down = np.arange(n - 1), np.arange(1, n)
    model = mrm.Model.from_arrays((np.concatenate([up, down]), np.concatenate([up + 1, down - 1]),
                                   np.concatenate([np.ones(n - 1), 2 * np.ones(n - 1)])))
    want = np.ldexp(1.0, -(np.arange(n) + 1))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", mrm.Notice)
        pi = model.steady_state(tail=1e-30)
    small = want >= 1e-30
    assert (abs(pi - want)[small] / want[small]).max() <= 1e-7
    with pytest.raises(ValueError, match="tail"):
        model.steady_state(tail=0.0)


def test_bounds_equal_gaugents(tmp_path):
    source = os.path.join(EX, "gaugent_known_distributions.txt")
    expected = run_gaugent(source, tmp_path)
    for line, row in zip(open(source).read().splitlines(), expected):
        x, a, b, *moments = (float(v) for v in line.split())
        np.testing.assert_array_equal(mrm.bounds(moments, [x], a, b)[0], row[1:])


def run_gaugent(source, tmp_path):
    out = tmp_path / "bounds.txt"
    subprocess.run([os.path.join(BIN, "Gaugent"), source, str(out), "-precision", "17"], check=True,
                   capture_output=True)
    return np.array([[float(x) for x in line.split()] for line in out.read_text().splitlines()])


def test_prism_model_equals_the_programs(tmp_path):
    base = os.path.join(EX, "prism_repair")
    expected = run("quenta", "-prism", base, "-time", "2", "-precision", "17", tmp_path=tmp_path)
    with pytest.warns(mrm.Notice, match="several reward structures"):
        model = mrm.Model.from_prism(base)
    np.testing.assert_array_equal(model.moments(2, kind="second-order"), expected[:, 1:])


DOWN = os.path.join(EX, "queries_repair_down.mdl")


def test_transient_equals_mrmtransients(repair, tmp_path):
    expected = run("mrmtransient", *formalism("Q", "R", "P0"), "-target", DOWN, "-time", "from=0.5", "to=2",
                   "steps=4", "-numofmoms", "2", "-precision", "17", tmp_path=tmp_path)
    down = np.array([1.0, 0, 0])  # no machine working
    result = repair.transient([0.5, 1, 1.5, 2], n=2, target=down, perstate=True)
    np.testing.assert_array_equal(result.moments, expected[:, 1:3])
    np.testing.assert_array_equal(result.reach, expected[:, 3])
    # The state probabilities weigh R = 3x into the first moment.
    np.testing.assert_allclose(result.probabilities @ [0.0, 3.0, 6.0], result.moments[:, 0], rtol=1e-13)


def test_absorption_equals_mrmabsorbs(repair, tmp_path):
    per = tmp_path / "per.txt"
    expected = run("mrmabsorb", *formalism("Q", "R", "P0"), "-target", DOWN, "-numofmoms", "2",
                   "-precision", "17", "-perstate", str(per), tmp_path=tmp_path)
    result = repair.absorb(n=2, target=[1, 0, 0])
    np.testing.assert_array_equal(result.moments, expected[0])
    rows = [line.split("\t")[2:5] for line in per.read_text().splitlines()]
    np.testing.assert_array_equal(result.perstate, np.array(rows, dtype=float))
    # With R = 1 the reward is the time until both are down: from two
    # working machines 1/1 + t1, from one 1/2.5 + 0.8 t2, so t2 = 7.
    timed = mrm.Model.from_arrays(repair.Q, P0=[0, 0, 1])
    assert timed.absorb(n=1, target=[1, 0, 0]).moments[1] == pytest.approx(7.0, rel=1e-13)


def test_completion_time_equals_zenthors(tmp_path):
    # A reward rate above 0 in every state: 1 + 3 per working machine.
    reward = tmp_path / "R.mdl"
    reward.write_text("Const\nN = 2;\nState\nx : 0 To N;\nVector\n[x] = 3 * x + 1;\n")
    out = tmp_path / "ct.txt"
    subprocess.run([os.path.join(BIN, "Zenthor"), REPAIR["Q"], str(reward), REPAIR["P0"], str(out), "3", "CT",
                    "NORMAL", "1", "10", "4", "-precision", "17"], check=True, capture_output=True)
    expected = np.array([[float(x) for x in line.split()] for line in out.read_text().splitlines()])
    model = mrm.Model.from_descriptions(Q=REPAIR["Q"], R=reward, P0=REPAIR["P0"])
    np.testing.assert_array_equal(model.completion_time_moments([1, 4, 7, 10], n=2), expected[:, 1:4])
    # The repair model earns nothing with both machines down: refused, as by Zenthor.
    with pytest.raises(mrm.Error, match="non-positive reward rate"):
        mrm.Model.from_descriptions(Q=REPAIR["Q"], R=REPAIR["R"], P0=REPAIR["P0"]).completion_time_moments([1.0])
    # At a constant reward rate 2 the level x takes the time x / 2.
    steady = mrm.Model.from_arrays(([0, 1], [1, 0], [1.0, 3.0]), R=[2.0, 2.0], P0=[1, 0])
    np.testing.assert_allclose(steady.completion_time_moments([3.0], n=2), [[1, 1.5, 2.25]], rtol=1e-10)


def test_arrays_give_the_raw_files_model():
    raw = mrm.Model.from_raw(os.path.join(EX, "moments_repair.rrm"))
    Q = raw.Q.tolil()
    Q.setdiag(0)
    for given in (sp.csr_matrix(Q), Q.toarray(), tuple(np.array(sp.find(Q)))):
        model = mrm.Model.from_arrays(given, R=raw.R, P0=raw.P0, n=3)
        assert (model.Q != raw.Q).nnz == 0
        np.testing.assert_array_equal(model.moments([0.5, 2], kind="second-order"),
                                      raw.moments([0.5, 2], kind="second-order"))
    # The repair model's generator: two machines failing at 0.5 each, one repairman at 2.
    np.testing.assert_array_equal(raw.Q.toarray(), [[-2, 2, 0], [0.5, -2.5, 2], [0, 1, -1]])


def test_defaults_and_notice_and_nothing_printed(capfd):
    model = mrm.Model.from_arrays(sp.csr_matrix(np.array([[0, 1.0], [2.0, 0]])))
    with pytest.warns(mrm.Notice, match="starting from state 0"):
        m = model.moments(1.0, n=1)
    # R = 1 everywhere: the accumulated reward is the time itself.
    np.testing.assert_allclose(m, [[1.0, 1.0]], rtol=1e-10)
    assert model.R is None and model.states == ["0", "1"]
    with pytest.raises(mrm.Error):
        mrm.Model.from_raw("/nonexistent/model.rrm")
    # The programs' progress, notices and refusals never reach the streams.
    assert capfd.readouterr() == ("", "")


def stiff_chain(n=250):
    """A birth-death chain whose rates span 24 orders of magnitude: too stiff
    for the iterative solve of the absorption moments to settle."""
    rates = 10.0 ** np.random.default_rng(1).uniform(-12, 12, size=2 * (n - 1))
    return mrm.Model.from_arrays((np.r_[0:n - 1, 1:n], np.r_[1:n, 0:n - 1], rates), n=n, P0=np.eye(n)[n // 2])


@pytest.mark.parametrize(
    "make,message",
    [
        (lambda: mrm.Model.from_raw("/nonexistent/model.rrm"), "Can not open input file"),
        (lambda: mrm.Model.from_descriptions(Q="/nonexistent/Q.mdl"), "/nonexistent/Q.mdl"),
        (lambda: mrm.Model.from_arrays(([0], [1], [-1.0]), n=2), "negative"),
        (lambda: mrm.Model.from_arrays(sp.csr_matrix(np.array([[0, 1.0], [1.0, 0]])), P0=[1, 0]).moments(
            1e12, n=1, kind="second-order"),
         "cannot be done"),
        (lambda: mrm.Model.from_arrays(([0], [1], [1.0]), n=2, R=[1, 1], P0=[0, 0]).moments(1.0), "P0 sums to 0"),
        (lambda: mrm.Model.from_arrays(([0], [1], [1.0]), n=2, R=[-1, 1], P0=[1, 0]).distribution(1.0, [0.5]),
         "Negative reward"),
        (lambda: stiff_chain().absorb(n=1, target=np.eye(250)[0], split=True), "did not settle"),
        (lambda: mrm.bounds([0.9, 0.5], 0.5, 0, 1), "m0 is missing or not exactly 1"),
        (lambda: mrm.bounds([1, 0.5], 0.5, 1, 0), "a is greater than b"),
    ],
)
def test_failures_raise_and_the_interpreter_goes_on(make, message):
    with pytest.raises(mrm.Error, match=message):
        make()
    # The library is still sound after the failure.
    model = mrm.Model.from_arrays(([0, 1], [1, 0], [1.0, 1.0]), R=[1, 0], P0=[1, 0])
    # Pr(in state 0 at s) = (1 + e^(-2s)) / 2, so the mean reward in [0, 2] is 1 + (1 - e^(-4)) / 4.
    assert model.moments(2.0, n=1)[0, 1] == pytest.approx(1 + (1 - np.exp(-4)) / 4, rel=1e-12)
    np.testing.assert_allclose(model.steady_state(), [0.5, 0.5])


def test_negative_rate_in_a_raw_file(tmp_path):
    path = tmp_path / "bad.rrm"
    path.write_text(open(os.path.join(EX, "moments_repair.rrm")).read().replace("0.5", "-0.5", 1))
    with pytest.raises(mrm.Error, match="-0.5"):
        mrm.Model.from_raw(path)


def test_sweep_of_many_models_keeps_memory():
    def rss_kb():
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith("VmRSS"))

    def one(k):
        rate = 0.1 + k / 1000.0
        model = mrm.Model.from_arrays(([0, 1, 1, 2], [1, 0, 2, 1], [2 * rate, 1.0, rate, 1.0]), R=[3, 2, 0],
                                      P0=[1, 0, 0])
        model.moments([1.0, 5.0], n=2)
        model.distribution(1.0, [0.5, 1.5])
        return model.steady_state()

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", mrm.Notice)
        for k in range(50):
            one(k)
        before = rss_kb()
        for k in range(1000):
            one(k)
    assert rss_kb() - before < 10 * 1024
