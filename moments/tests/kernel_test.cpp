// The four uniformization kernels on hand-built models, against independent
// values: powers of t, a two-state closed form, the matrix exponential of the
// block moment system, quadrature of a single absorbing transition and a
// Monte Carlo simulation of the loss model.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "momcore.h"
#include "momref.h"
#include "momrun.h"

namespace {

using momref::Model;

const char* KindName(MomKind k) {
  switch (k) {
    case kVarlox: return "varlox";
    case kTarvik: return "tarvik";
    case kQuenta: return "quenta";
    default: return "brevan";
  }
}

// Runs one kernel on the model; rows of nmoms+1 moments per time point.
// With plain, the matrix keeps a value per entry instead of its value table.
std::vector<std::vector<double>> RunKernel(MomKind kind, const Model& m,
                                           const std::vector<double>& times, int J,
                                           bool plain = false) {
  std::vector<Triplet> t;
  for (int i = 0; i < m.n; ++i)
    for (int j = 0; j < m.n; ++j)
      if (i != j && m.Q[i][j] != 0.0) t.push_back({i, j, m.Q[i][j]});
  CsrMatrix Q;
  CsrFromTriplets(m.n, t, Q);
  CsrSetGeneratorDiagonal(Q);
  if (plain) CsrUsePlainValues(Q);
  std::vector<double> res(times.size() * (J + 1), -1.0);
  std::vector<double> ones(m.n, 1.0), zeros(m.n, 0.0);
  MomProblem pb;
  pb.Q = &Q;
  pb.R = m.R.data();
  pb.S = m.S.empty() ? zeros.data() : m.S.data();
  pb.Alpha = m.Alpha.empty() ? ones.data() : m.Alpha.data();
  pb.P0 = m.P0.data();
  pb.times = times.data();
  pb.m = static_cast<int>(times.size());
  pb.nmoms = J;
  pb.res = res.data();
  pb.qFloor = CsrMaxInRate(Q);
  AccumulatedRewardMoments(kind, pb);
  std::vector<std::vector<double>> out;
  for (size_t i = 0; i < times.size(); ++i)
    out.emplace_back(res.begin() + i * (J + 1), res.begin() + (i + 1) * (J + 1));
  return out;
}

Model MakeModel(int n, const std::vector<Triplet>& rates, std::vector<double> R,
                std::vector<double> S = {}, std::vector<double> Alpha = {},
                std::vector<double> P0 = {}) {
  Model m;
  m.n = n;
  m.Q = momref::Zero(n);
  for (const Triplet& r : rates) m.Q[r.from][r.to] += r.rate;
  momref::SetDiagonal(m);
  m.R = std::move(R);
  m.S = std::move(S);
  m.Alpha = Alpha.empty() ? std::vector<double>(n, 1.0) : std::move(Alpha);
  if (P0.empty()) {
    P0.assign(n, 0.0);
    P0[0] = 1.0;
  }
  m.P0 = std::move(P0);
  return m;
}

void ExpectRelative(double expected, double got, double tol, const std::string& what) {
  EXPECT_TRUE(std::isfinite(got)) << what;
  EXPECT_LE(std::fabs(got - expected), tol * std::fabs(expected))
      << what << ": expected " << expected << " got " << got;
}

const MomKind kAllKinds[] = {kVarlox, kTarvik, kQuenta, kBrevan};

// Reward 1 everywhere: B(t) = t, so the j-th moment is t^j whatever the chain,
// also at q·t = 2·10^5 and on a decreasing grid (truncation sized by the
// largest time, not the last).
TEST(MomentKernels, UnitRewardGivesPowersOfTime) {
  Model m = MakeModel(3, {{0, 1, 1.0}, {1, 2, 2.0}, {2, 0, 0.5}, {1, 0, 0.25}}, {1, 1, 1}, {}, {},
                      {0.2, 0.5, 0.3});
  struct Case {
    MomKind kind;
    std::vector<double> times;
  };
  const Case cases[] = {
      {kQuenta, {1e5, 5e4, 1.0}}, {kBrevan, {1e5, 5e4, 1.0}}, {kQuenta, {3, 2, 1}},
      {kBrevan, {3, 2, 1}},       {kVarlox, {3, 2, 1, 0.25}}, {kTarvik, {3, 2, 1, 0.25}},
  };
  for (const Case& c : cases) {
    auto res = RunKernel(c.kind, m, c.times, 4);
    for (size_t i = 0; i < c.times.size(); ++i)
      for (int j = 0; j <= 4; ++j)
        ExpectRelative(std::pow(c.times[i], j), res[i][j], 1e-8,
                       std::string(KindName(c.kind)) + " t=" + std::to_string(c.times[i]) +
                           " j=" + std::to_string(j));
  }
}

// Two states, 0 -> 1 at rate l, 1 -> 0 at rate u, start in 0:
// E[B(t)] = r1·t + (r0 − r1)·(u·t/(l+u) + l/(l+u)²·(1 − e^{−(l+u)t})).
TEST(MomentKernels, TwoStateMeanInClosedForm) {
  const double l = 1.5, u = 0.5, r0 = 2.0, r1 = 0.25;
  Model m = MakeModel(2, {{0, 1, l}, {1, 0, u}}, {r0, r1});
  const std::vector<double> times = {0.1, 1.0, 4.0};
  for (MomKind kind : kAllKinds) {
    auto res = RunKernel(kind, m, times, 2);
    for (size_t i = 0; i < times.size(); ++i) {
      const double t = times[i], s = l + u;
      const double mean = r1 * t + (r0 - r1) * (u * t / s + l / (s * s) * (1 - std::exp(-s * t)));
      ExpectRelative(1.0, res[i][0], 1e-9, KindName(kind));
      ExpectRelative(mean, res[i][1], 1e-8, KindName(kind));
    }
  }
}

// Fifty stages at rate 1 with reward 1 in the last only: B(t) = (t − T)^+
// with T the time of the 50th event, so E[B(t)] = E[(N_t − 50)^+] for
// N_t ~ Poisson(t): 4.47e-20 at t = 10, far below a truncation bound stated
// in the largest reward times t. Every kernel holds the mean relative to its
// own size; a reward on a state that cannot be reached leaves it 0.
TEST(MomentKernels, SmallMeanIsRelativelyAccurate) {
  const int stages = 50;
  std::vector<Triplet> rates;
  for (int i = 0; i < stages; ++i) rates.push_back({i, i + 1, 1.0});
  for (const double time : {1.0, 10.0, 30.0})
    for (int unreachable = 0; unreachable < 2; ++unreachable) {
      std::vector<double> R(stages + 2, 0.0);  // state 51 is cut off from the others
      R[unreachable ? stages + 1 : stages] = 1.0;
      const Model m = MakeModel(stages + 2, rates, R);
      long double mean = 0.0L;
      for (int k = stages + 1; k < 400; ++k)
        mean += (k - stages) * std::exp(k * std::log(static_cast<long double>(time)) - std::lgamma(k + 1.0L) - time);
      for (MomKind kind : kAllKinds) {
        const auto res = RunKernel(kind, m, {time}, 2);
        const std::string what = std::string(KindName(kind)) + " t=" + std::to_string(time);
        if (unreachable)
          EXPECT_EQ(res[0][1], 0.0) << what;
        else
          ExpectRelative(static_cast<double>(mean), res[0][1], 1e-9, what);
      }
    }
}

// Moments up to order 4 against the matrix exponential of the block moment
// system. Without loss (Alpha = 1) varlox and tarvik must agree with it too;
// in the fast-leaving models one state's exit rate (20, 40) exceeds every
// total rate into a state (10), which must not spoil varlox and tarvik at t = 10.
TEST(MomentKernels, AgreeWithBlockMomentSystem) {
  Model four = MakeModel(
      4,
      {{0, 1, 2.0}, {1, 2, 1.0}, {2, 3, 3.0}, {3, 0, 0.5}, {1, 0, 0.7}, {2, 0, 0.2}, {3, 1, 1.1}},
      {1.0, 3.0, 0.5, 2.0}, {0.5, 0.0, 2.0, 1.0}, {}, {0.4, 0.1, 0.2, 0.3});
  Model fast = MakeModel(3, {{0, 1, 10.0}, {0, 2, 10.0}, {1, 0, 1.0}, {2, 0, 1.0}}, {1.0, 2.0, 0.5},
                         {0.3, 0.0, 1.0});
  Model fan = MakeModel(5,
                        {{0, 1, 10.0},
                         {0, 2, 10.0},
                         {0, 3, 10.0},
                         {0, 4, 10.0},
                         {1, 0, 1.0},
                         {2, 0, 1.0},
                         {3, 0, 1.0},
                         {4, 0, 1.0}},
                        {1.0, 2.0, 0.5, 0.0, 1.5}, {0.3, 0.0, 1.0, 0.2, 0.0});
  // A ring of 24 states started in one state: the sums over P0 run over its
  // non-zero entries only.
  std::vector<Triplet> ringRates;
  std::vector<double> ringR, ringS;
  for (int i = 0; i < 24; ++i) {
    ringRates.push_back({i, (i + 1) % 24, 1.0 + 0.1 * i});
    ringRates.push_back({i, (i + 23) % 24, 0.5});
    ringR.push_back(1.0 + i % 3);
    ringS.push_back(0.1 * i);
  }
  Model ring = MakeModel(24, ringRates, ringR, ringS);
  struct Case {
    const char* name;
    const Model* model;
    std::vector<double> times;
  };
  const Case cases[] = {{"four states", &four, {0.5, 2.0, 5.0}},
                        {"fast leaving", &fast, {10.0}},
                        {"fast leaving to four", &fan, {10.0}},
                        {"ring", &ring, {0.5, 3.0}}};
  for (const Case& c : cases) {
    Model firstOrder = *c.model;
    firstOrder.S.assign(firstOrder.n, 0.0);
    std::vector<std::vector<double>> withS, withoutS;
    for (double t : c.times) {
      withS.push_back(momref::BlockMoments(*c.model, t, 4));
      withoutS.push_back(momref::BlockMoments(firstOrder, t, 4));
    }
    for (MomKind kind : kAllKinds) {
      const bool second = kind == kVarlox || kind == kQuenta;
      const Model& ref = second ? *c.model : firstOrder;
      auto res = RunKernel(kind, ref, c.times, 4);
      for (size_t i = 0; i < c.times.size(); ++i) {
        const std::vector<double>& expected = second ? withS[i] : withoutS[i];
        for (int j = 0; j <= 4; ++j)
          ExpectRelative(expected[j], res[i][j], 1e-8,
                         std::string(c.name) + " " + KindName(kind) + " j=" + std::to_string(j));
      }
    }
  }
}

// Every order count has its own compiled step (and a generic one beyond
// them): each width, dense and single-state P0, with and without the second
// order, against the block moment system and the absorbing closed form.
// Both builds of the steps (AVX2 where the machine has it, and the one for
// any x86-64) are checked.
class EveryWidth : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { MomForceGenericSteps(GetParam()); }
  void TearDown() override { MomForceGenericSteps(false); }
};

TEST_P(EveryWidth, Agrees) {
  Model dense = MakeModel(
      4, {{0, 1, 2.0}, {1, 2, 1.0}, {2, 3, 3.0}, {3, 0, 0.5}, {1, 0, 0.7}, {3, 1, 1.1}},
      {1.0, 3.0, 0.5, 2.0}, {0.5, 0.0, 2.0, 1.0}, {}, {0.4, 0.1, 0.2, 0.3});
  Model single = dense;
  single.P0 = {0.0, 0.0, 1.0, 0.0};
  for (int J : {0, 1, 2, 3, 5, 8, 13, 20, 23}) {
    for (const Model* model : {&dense, &single}) {
      Model firstOrder = *model;
      firstOrder.S.assign(firstOrder.n, 0.0);
      const std::vector<double> withS = momref::BlockMoments(*model, 1.5, J);
      const std::vector<double> withoutS = momref::BlockMoments(firstOrder, 1.5, J);
      for (MomKind kind : kAllKinds) {
        const bool second = kind == kVarlox || kind == kQuenta;
        auto res = RunKernel(kind, second ? *model : firstOrder, {1.5}, J);
        for (int j = 0; j <= J; ++j)
          ExpectRelative(second ? withS[j] : withoutS[j], res[0][j], 1e-8,
                         std::string(KindName(kind)) + " J=" + std::to_string(J) +
                             (model == &single ? " single" : " dense") + " j=" + std::to_string(j));
      }
    }
    for (MomKind kind : {kVarlox, kTarvik}) {
      const double S0 = kind == kVarlox ? 0.8 : 0.0, S1 = kind == kVarlox ? 0.5 : 0.0;
      Model m = MakeModel(2, {{0, 1, 2.0}}, {1.0, 2.0}, {S0, S1}, {0.3, 0.6});
      auto res = RunKernel(kind, m, {1.5}, J);
      auto expected = momref::AbsorbingMoments(2.0, 1.0, S0, 0.3, 2.0, S1, 1.5, J);
      for (int j = 0; j <= J; ++j)
        ExpectRelative(expected[j], res[0][j], 1e-8,
                       std::string(KindName(kind)) + " absorbing J=" + std::to_string(J) +
                           " j=" + std::to_string(j));
    }
  }
}

// The value table and a value per entry are the same numbers summed in the
// same order: every kernel gives the same bits on both, at the widths with a
// prefetch and without, and on the generic step.
TEST_P(EveryWidth, ValueTableGivesThePlainBits) {
  std::vector<Triplet> rates;
  std::vector<double> R, S, Alpha;
  for (int i = 0; i < 30; ++i) {
    rates.push_back({i, (i + 1) % 30, 1.0 + 0.1 * (i % 7)});
    rates.push_back({i, (i + 11) % 30, 0.3});
    R.push_back(1.0 + i % 4);
    S.push_back(0.05 * i);
    Alpha.push_back(0.5 + 0.01 * i);
  }
  const Model m = MakeModel(30, rates, R, S, Alpha);
  for (int J : {1, 3, 4, 8, 23})
    for (MomKind kind : kAllKinds) {
      const auto tabled = RunKernel(kind, m, {0.7, 4.0}, J);
      const auto plain = RunKernel(kind, m, {0.7, 4.0}, J, true);
      for (size_t i = 0; i < tabled.size(); ++i)
        for (int j = 0; j <= J; ++j)
          EXPECT_EQ(std::memcmp(&tabled[i][j], &plain[i][j], sizeof(double)), 0)
              << KindName(kind) << " J=" << J << " j=" << j << ": " << tabled[i][j] << " vs "
              << plain[i][j];
    }
}

INSTANTIATE_TEST_SUITE_P(MomentKernels, EveryWidth, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Generic" : "Native"; });

// A q·t whose truncation point no run can reach (or that is not a number at
// all) is refused at once: status, zero results, the generator untouched.
TEST(MomentKernels, UnreachableTruncationIsRefused) {
  const std::vector<Triplet> t = {{0, 1, 2.0}, {1, 0, 1.0}};
  const std::vector<double> R = {1.0, 2.0}, P0 = {1.0, 0.0}, ones = {1.0, 1.0};
  struct Case {
    double time;
    int status;
  };
  for (const Case& c : {Case{3e9, kMomTooManySteps}, Case{1e300, kMomTooManySteps},
                        Case{HUGE_VAL, kMomBadInput}}) {
    for (MomKind kind : kAllKinds) {
      CsrMatrix Q;
      CsrFromTriplets(2, t, Q);
      CsrSetGeneratorDiagonal(Q);
      const CsrMatrix before = Q;
      std::vector<double> res(3, -1.0);
      MomProblem pb;
      pb.Q = &Q;
      pb.R = R.data();
      pb.S = ones.data();
      pb.Alpha = ones.data();
      pb.P0 = P0.data();
      pb.times = &c.time;
      pb.m = 1;
      pb.nmoms = 2;
      pb.res = res.data();
      EXPECT_EQ(AccumulatedRewardMoments(kind, pb), c.status) << KindName(kind) << " " << c.time;
      EXPECT_EQ(res, std::vector<double>(3, 0.0));
      EXPECT_EQ(Q.val, before.val);
      EXPECT_EQ(Q.table, before.table);
      EXPECT_EQ(Q.vix, before.vix);
    }
  }
}

// A single absorbing transition with loss: state 0 (alpha < 1) leaves at
// rate 2 into the absorbing state 1. The lost visit keeps alpha of its drift
// and alpha² of its variance.
TEST(MomentKernels, SingleAbsorbingTransitionWithLoss) {
  const double lam = 2.0, t = 1.5;
  struct Case {
    MomKind kind;
    double R0, S0, alpha, R1, S1;
  };
  const Case cases[] = {
      {kVarlox, 1.0, 0.8, 0.3, 2.0, 0.5},
      {kVarlox, 3.0, 2.0, 0.0, 0.5, 0.0},
      {kTarvik, 1.0, 0.0, 0.3, 2.0, 0.0},
      {kTarvik, 2.0, 0.0, 0.001, 0.5, 0.0},
  };
  for (const Case& c : cases) {
    Model m = MakeModel(2, {{0, 1, lam}}, {c.R0, c.R1}, {c.S0, c.S1}, {c.alpha, 0.6});
    auto res = RunKernel(c.kind, m, {t}, 4);
    auto expected = momref::AbsorbingMoments(lam, c.R0, c.S0, c.alpha, c.R1, c.S1, t, 4);
    for (int j = 0; j <= 4; ++j)
      ExpectRelative(expected[j], res[0][j], 1e-8,
                     std::string(KindName(c.kind)) + " alpha=" + std::to_string(c.alpha) +
                         " j=" + std::to_string(j));
  }
}

// The loss semantics on a four-state model against a simulation of 4000
// paths: first and second moments within 4.5 standard errors.
TEST(MomentKernels, LossModelAgreesWithSimulation) {
  Model m = MakeModel(
      4,
      {{0, 1, 2.0}, {1, 2, 1.0}, {2, 3, 3.0}, {3, 0, 0.5}, {1, 0, 0.7}, {2, 0, 0.2}, {3, 1, 1.1}},
      {1.0, 3.0, 0.5, 2.0}, {0.5, 0.0, 2.0, 1.0}, {0.2, 0.5, 0.0, 0.9}, {0.4, 0.1, 0.2, 0.3});
  Model noVariance = m;
  noVariance.S.assign(m.n, 0.0);
  const double t = 2.0;
  struct Case {
    MomKind kind;
    const Model* model;
    unsigned seed;
  };
  const Case cases[] = {{kVarlox, &m, 12345u}, {kTarvik, &noVariance, 777u}};
  for (const Case& c : cases) {
    auto res = RunKernel(c.kind, *c.model, {t}, 2);
    momref::McResult mc = momref::SimulateLoss(*c.model, t, 4000, c.seed);
    EXPECT_NEAR(res[0][1], mc.m1, 4.5 * mc.se1) << KindName(c.kind);
    EXPECT_NEAR(res[0][2], mc.m2, 4.5 * mc.se2) << KindName(c.kind);
    // Loss must show: the moments without loss are clearly larger.
    Model noLoss = *c.model;
    noLoss.Alpha.assign(m.n, 1.0);
    EXPECT_GT(momref::BlockMoments(noLoss, t, 2)[1] - res[0][1], 10 * mc.se1) << KindName(c.kind);
  }
}

// Degenerate models never give NaN or infinities: without transitions every
// path stays in its first state (normal moments of R·t, S·t); without any
// reward the moments of order ≥ 1 are 0; negative rewards scale by magnitude;
// a time point 0 gives the initial mass and no reward.
TEST(MomentKernels, DegenerateModels) {
  Model still = MakeModel(2, {}, {1.0, 3.0}, {0.5, 2.0}, {0.5, 0.5}, {0.25, 0.75});
  Model noReward = MakeModel(3, {{0, 1, 1.0}, {1, 2, 2.0}, {2, 0, 3.0}}, {0, 0, 0}, {0, 0, 0});
  Model negative = MakeModel(3, {{0, 1, 1.0}, {1, 2, 2.0}, {2, 0, 3.0}}, {-1, -1, -1});
  const double t = 2.0;
  for (MomKind kind : kAllKinds) {
    const bool second = kind == kVarlox || kind == kQuenta;
    SCOPED_TRACE(KindName(kind));
    auto res = RunKernel(kind, still, {t}, 4);
    auto n0 = momref::NormalMoments(1.0 * t, second ? 0.5 * t : 0.0, 4);
    auto n1 = momref::NormalMoments(3.0 * t, second ? 2.0 * t : 0.0, 4);
    for (int j = 0; j <= 4; ++j)
      ExpectRelative(0.25 * n0[j] + 0.75 * n1[j], res[0][j], 1e-12, "q=0");

    res = RunKernel(kind, noReward, {0.5, t}, 3);
    for (const auto& row : res) {
      ExpectRelative(1.0, row[0], 1e-10, "no reward");
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(0.0, row[j]);
    }

    res = RunKernel(kind, negative, {t, 0.0}, 3);
    for (int j = 0; j <= 3; ++j) ExpectRelative(std::pow(-t, j), res[0][j], 1e-8, "negative");
    EXPECT_NEAR(1.0, res[1][0], 1e-15);
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(0.0, res[1][j], 1e-15);
  }
}

// The solver classes hand their line matrices to the kernels: line k becomes
// row k in column order, with a diagonal slot of its own (0 where the line
// has no diagonal entry), in the value table while the values fit and one
// value per entry beyond it.
TEST(MomentKernels, LineMatricesBecomeRowsWithADiagonalSlot) {
  spmatrix_r lines(4);
  lines.lines[0]->entries = {{0, -5.0}, {1, 2.0}, {3, 3.0}};
  lines.lines[1]->entries = {{2, 7.0}};  // no diagonal, an entry after it
  lines.lines[2]->entries = {{0, 1.0}};  // no diagonal, an entry before it
  CsrMatrix A;
  CsrMatrixFromLines(lines, A);
  EXPECT_TRUE(A.tabled);
  const std::vector<int> ptr = {0, 3, 5, 7, 8}, col = {0, 1, 3, 1, 2, 0, 2, 3}, diag = {0, 3, 6, 7};
  const std::vector<double> val = {-5.0, 2.0, 3.0, 0.0, 7.0, 1.0, 0.0, 0.0};
  EXPECT_EQ(ptr, A.ptr);
  EXPECT_EQ(col, A.col);
  EXPECT_EQ(diag, A.diag);
  for (int i = 0; i < 4; ++i)
    for (int e = A.ptr[i]; e < A.ptr[i + 1]; ++e) EXPECT_EQ(val[e], A.Value(i, e)) << i << "," << e;

  // More distinct values than the table holds: every value kept as given.
  const int n = 300;
  spmatrix_r wide(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) wide.lines[i]->entries.push_back({j, 1.0 + i * n + j});
  CsrMatrixFromLines(wide, A);
  EXPECT_FALSE(A.tabled);
  ASSERT_EQ(static_cast<long long>(n) * n, A.Entries());
  for (int i = 0; i < n; i += 37) {
    EXPECT_EQ(i * n + i, A.diag[i]);
    for (int e = A.ptr[i]; e < A.ptr[i + 1]; ++e) EXPECT_EQ(1.0 + i * n + A.col[e], A.Value(i, e));
  }
}

}  // namespace
