// The transient and absorption kernels against independent values: a dense
// matrix exponential, dense linear solves in long double and closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "absorb.h"
#include "reference.h"
#include "transient.h"

namespace {

using queryref::Dense;

Dense Rates(int n, std::initializer_list<std::tuple<int, int, double>> list) {
  Dense r = queryref::Zero(n);
  for (auto [i, j, v] : list) r[i][j] = v;
  return queryref::Generator(r);
}

struct TransientRun {
  std::vector<double> moments, reach, perState;
  TransientProblem pb;
};

TransientRun RunTransient(const Dense& Q, const std::vector<double>& P0, const std::vector<double>& R,
                          const std::vector<double>& times, int nmoms,
                          const std::vector<unsigned char>& target, CsrMatrix& A) {
  A = queryref::Compressed(Q);
  TransientRun run;
  const int m = static_cast<int>(times.size());
  run.moments.resize(m * nmoms);
  run.reach.resize(m);
  run.perState.resize(m * A.n);
  run.pb.Q = &A;
  run.pb.P0 = P0.data();
  run.pb.R = R.data();
  run.pb.times = times.data();
  run.pb.m = m;
  run.pb.nmoms = nmoms;
  run.pb.target = target.empty() ? nullptr : target.data();
  run.pb.moments = run.moments.data();
  run.pb.reach = run.reach.data();
  run.pb.perState = run.perState.data();
  EXPECT_EQ(TransientProbabilities(run.pb), kTransientOk);
  return run;
}

// π(t) = P0·e^{Qt}.
std::vector<long double> Distribution(const Dense& Q, const std::vector<double>& P0, double t) {
  Dense A = Q;
  for (auto& row : A)
    for (long double& v : row) v *= t;
  const Dense E = queryref::Expm(A);
  std::vector<long double> pi(Q.size(), 0.0L);
  for (size_t i = 0; i < Q.size(); ++i)
    for (size_t j = 0; j < Q.size(); ++j) pi[j] += P0[i] * E[i][j];
  return pi;
}

TEST(TransientKernel, MomentsReachAndStatesMatchTheMatrixExponential) {
  // A cycle 0→1→2→0 with a way out to 3 and back, state 4 absorbing.
  const Dense Q = Rates(5, {{0, 1, 2.0}, {1, 2, 1.5}, {2, 0, 3.0}, {1, 3, 0.4}, {3, 0, 1.0},
                            {2, 4, 0.2}, {3, 4, 0.7}, {0, 3, 0.1}});
  const std::vector<double> P0 = {0.5, 0.5, 0.0, 0.0, 0.0}, R = {1.0, -2.0, 0.5, 3.0, 0.0};
  const std::vector<double> times = {0.0, 0.3, 2.0, 7.0};
  const std::vector<unsigned char> target = {0, 0, 0, 1, 0};
  CsrMatrix A;
  const TransientRun run = RunTransient(Q, P0, R, times, 3, target, A);
  // The target made absorbing: its row of the generator is empty.
  Dense QT = Q;
  for (long double& v : QT[3]) v = 0.0L;
  for (size_t i = 0; i < times.size(); ++i) {
    const auto pi = Distribution(Q, P0, times[i]);
    for (int j = 1; j <= 3; ++j) {
      long double expected = 0.0L;
      for (int s = 0; s < 5; ++s) expected += pi[s] * std::pow(static_cast<long double>(R[s]), j);
      EXPECT_NEAR(run.moments[i * 3 + j - 1], static_cast<double>(expected), 1e-10) << times[i];
    }
    for (int s = 0; s < 5; ++s) EXPECT_NEAR(run.perState[i * 5 + s], static_cast<double>(pi[s]), 1e-11);
    EXPECT_NEAR(run.reach[i], static_cast<double>(Distribution(QT, P0, times[i])[3]), 1e-11);
  }
}

TEST(TransientKernel, TwoStageDeathChainMatchesItsClosedFormAlsoInTheSmallTail) {
  // 2 → 1 at rate a, 1 → 0 at rate b; the time to 0 is hypoexponential.
  const double a = 2.0, b = 3.0;
  const Dense Q = Rates(3, {{2, 1, a}, {1, 0, b}});
  const std::vector<double> times = {1e-3, 0.5, 5.0, 40.0};
  CsrMatrix A;
  const TransientRun run = RunTransient(Q, {0, 0, 1}, {0, 1, 2}, times, 2, {1, 0, 0}, A);
  for (size_t i = 0; i < times.size(); ++i) {
    const double t = times[i];
    const double p2 = std::exp(-a * t), p1 = a / (b - a) * (std::exp(-a * t) - std::exp(-b * t));
    // 1 − (b·e^{−at} − a·e^{−bt})/(b − a), written without cancellation.
    const double reach = (b * -std::expm1(-a * t) - a * -std::expm1(-b * t)) / (b - a);
    EXPECT_NEAR(run.reach[i] / reach, 1.0, 1e-9) << t;
    EXPECT_NEAR(run.moments[i * 2] / (2 * p2 + p1), 1.0, 1e-9) << t;
    EXPECT_NEAR(run.moments[i * 2 + 1] / (4 * p2 + p1), 1.0, 1e-9) << t;
  }
}

// Fifty stages at rate 1 from state 0 to the target 50: reaching it by t is
// Pr(N_t ≥ 50) for N_t ~ Poisson(t), far below the tail a fixed truncation
// leaves out (1e-65 at t = 1). The probability and E[min(N_t, 50)] are held
// relative to their own size; a target that cannot be reached stays 0.
// One time point per run: the largest time point sets the steps of a run.
TEST(TransientKernel, SmallProbabilityOfReachingIsRelativelyAccurate) {
  const int stages = 50;
  Dense r = queryref::Zero(stages + 2);  // state 51 is cut off from the others
  for (int i = 0; i < stages; ++i) r[i][i + 1] = 1.0;
  const Dense Q = queryref::Generator(r);
  std::vector<double> P0(stages + 2, 0.0), R(stages + 2, 0.0);
  P0[0] = 1.0;
  for (int i = 0; i <= stages; ++i) R[i] = i;
  for (const double time : {1.0, 10.0, 30.0})
    for (int unreachable = 0; unreachable < 2; ++unreachable) {
      std::vector<unsigned char> target(stages + 2, 0);
      target[unreachable ? stages + 1 : stages] = 1;
      CsrMatrix A;
      const TransientRun run = RunTransient(Q, P0, R, {time}, 1, target, A);
      const long double t = time;
      long double tail = 0.0L, mean = 0.0L;
      for (int k = 0; k < 400; ++k) {
        const long double w = std::exp(k * std::log(t) - std::lgamma(k + 1.0L) - t);
        if (k >= stages) tail += w;
        mean += w * std::min(k, stages);
      }
      if (unreachable)
        EXPECT_EQ(run.reach[0], 0.0) << time;
      else
        EXPECT_NEAR(run.reach[0] / static_cast<double>(tail), 1.0, 1e-9) << time;
      EXPECT_NEAR(run.moments[0] / static_cast<double>(mean), 1.0, 1e-12) << time;
    }
}

TEST(TransientKernel, LargeQTimesTKeepsItsAccuracy) {
  // 1 ⇄ 2 at rate 1000 each way, both leave to 0 at rate 1e-3: π_0(t) = 1 − e^{−t/1000}.
  const Dense Q = Rates(3, {{1, 2, 1000.0}, {2, 1, 1000.0}, {1, 0, 1e-3}, {2, 0, 1e-3}});
  CsrMatrix A;
  const TransientRun run = RunTransient(Q, {0, 1, 0}, {0, 1, 1}, {100.0}, 1, {1, 0, 0}, A);
  EXPECT_GT(run.pb.steps, 100000);
  EXPECT_NEAR(run.reach[0] / -std::expm1(-0.1), 1.0, 1e-9);
  EXPECT_NEAR(run.moments[0] / std::exp(-0.1), 1.0, 1e-9);
}

TEST(TransientKernel, AChainWithoutTransitionsStaysWhereItStarts) {
  const Dense Q = queryref::Zero(2);
  CsrMatrix A;
  const TransientRun run = RunTransient(Q, {0.25, 0.75}, {2, 4}, {0.0, 5.0}, 2, {0, 1}, A);
  for (int i = 0; i < 2; ++i) {
    EXPECT_DOUBLE_EQ(run.moments[i * 2], 0.25 * 2 + 0.75 * 4);
    EXPECT_DOUBLE_EQ(run.moments[i * 2 + 1], 0.25 * 4 + 0.75 * 16);
    EXPECT_DOUBLE_EQ(run.reach[i], 0.75);
  }
}

// ------------------------------------------------------------ absorption

struct AbsorbRun {
  CsrMatrix Q;
  AbsorbStructure st;
  std::vector<std::vector<double>> m;
  AbsorbReport report;
};

AbsorbRun RunAbsorb(const Dense& Q, const std::vector<double>& R, int nmoms,
                    const std::vector<unsigned char>& target = {}) {
  AbsorbRun run;
  run.Q = queryref::Compressed(Q);
  AnalyseAbsorption(run.Q, target.empty() ? nullptr : target.data(), run.st);
  run.report = AbsorptionMoments(run.Q, run.st, R.data(), nmoms, run.m);
  EXPECT_EQ(run.report.status, kAbsorbOk);
  return run;
}

// The moments by dense solves on the transient states T:
// Q_TT·m_k = −k·R·m_{k−1}, m_0 = −Q_TT⁻¹·Q_TA·1.
std::vector<std::vector<long double>> DenseMoments(const Dense& Q, const std::vector<double>& R,
                                                   const std::vector<bool>& absorbing, int nmoms) {
  const int n = static_cast<int>(Q.size());
  std::vector<int> T;
  for (int s = 0; s < n; ++s)
    if (!absorbing[s]) T.push_back(s);
  const int t = static_cast<int>(T.size());
  Dense A = queryref::Zero(t);
  for (int a = 0; a < t; ++a)
    for (int b = 0; b < t; ++b) A[a][b] = Q[T[a]][T[b]];
  std::vector<std::vector<long double>> m(nmoms + 1, std::vector<long double>(n, 0.0L));
  std::vector<long double> rhs(t);
  for (int k = 0; k <= nmoms; ++k) {
    for (int a = 0; a < t; ++a) {
      rhs[a] = 0.0L;
      if (k == 0)
        for (int s = 0; s < n; ++s) rhs[a] -= absorbing[s] ? Q[T[a]][s] : 0.0L;
      else rhs[a] = -k * R[T[a]] * m[k - 1][T[a]];
    }
    const auto x = queryref::Solve(A, rhs);
    for (int s = 0; s < n; ++s)
      if (absorbing[s]) m[k][s] = k == 0 ? 1.0L : 0.0L;
    for (int a = 0; a < t; ++a) m[k][T[a]] = x[a];
  }
  return m;
}

TEST(AbsorbKernel, MomentsAndSplitMatchDenseSolves) {
  // A cycle {0,1,2}, a way through 3, absorbing 4 and 5.
  const Dense Q = Rates(6, {{0, 1, 2.0}, {1, 2, 1.0}, {2, 0, 0.5}, {1, 0, 0.3}, {2, 3, 0.8},
                            {3, 4, 1.5}, {3, 5, 0.5}, {2, 4, 0.2}, {3, 1, 0.4}});
  const std::vector<double> R = {1.0, 2.0, 0.5, 3.0, 7.0, 7.0};
  const std::vector<double> P0 = {0.3, 0.0, 0.7, 0.0, 0.0, 0.0};
  struct Case {
    std::vector<unsigned char> target;
    std::vector<bool> absorbing;
  };
  for (const Case& c : {Case{{}, {0, 0, 0, 0, 1, 1}}, Case{{0, 0, 0, 1, 0, 0}, {0, 0, 0, 1, 1, 1}}}) {
    AbsorbRun run = RunAbsorb(Q, R, 3, c.target);
    const auto ref = DenseMoments(Q, R, c.absorbing, 3);
    for (int k = 0; k <= 3; ++k)
      for (int s = 0; s < 6; ++s) {
        EXPECT_NEAR(run.m[k][s] / static_cast<double>(ref[k][s] == 0 ? 1 : ref[k][s]),
                    ref[k][s] == 0 ? 0.0 : 1.0, 1e-12) << k << " " << s;
        EXPECT_TRUE(run.st.certain(s));
      }
    // split·(−Q_TT) restricted: the expected times τ solve τ·Q_TT = −P0_T.
    std::vector<double> split;
    ASSERT_EQ(AbsorptionSplit(run.Q, run.st, P0.data(), split).status, kAbsorbOk);
    std::vector<int> T;
    for (int s = 0; s < 6; ++s)
      if (!c.absorbing[s]) T.push_back(s);
    Dense At = queryref::Zero(T.size());
    std::vector<long double> rhs(T.size());
    for (size_t a = 0; a < T.size(); ++a) {
      rhs[a] = -P0[T[a]];
      for (size_t b = 0; b < T.size(); ++b) At[a][b] = Q[T[b]][T[a]];
    }
    const auto tau = queryref::Solve(At, rhs);
    long double total = 0.0L;
    for (int s = 0; s < 6; ++s) {
      long double expected = c.absorbing[s] ? P0[s] : 0.0L;
      if (c.absorbing[s])
        for (size_t a = 0; a < T.size(); ++a) expected += tau[a] * Q[T[a]][s];
      EXPECT_NEAR(split[s], static_cast<double>(expected), 1e-13) << s;
      total += split[s];
    }
    EXPECT_NEAR(static_cast<double>(total), 1.0, 1e-13);
  }
}

TEST(AbsorbKernel, PureDeathChainGivesTheCumulantsOfASumOfExponentials) {
  // k → k−1 at rate k: the time from N to 0 is a sum of exponentials of rates 1…N.
  const int N = 50;
  Dense r = queryref::Zero(N + 1);
  for (int k = 1; k <= N; ++k) r[k][k - 1] = k;
  AbsorbRun run = RunAbsorb(queryref::Generator(r), std::vector<double>(N + 1, 1.0), 3);
  EXPECT_EQ(run.report.largest, 1);
  long double k1 = 0, k2 = 0, k3 = 0;
  for (int k = 1; k <= N; ++k) k1 += 1.0L / k, k2 += 1.0L / (k * k), k3 += 2.0L / (k * k * k);
  EXPECT_NEAR(run.m[1][N] / static_cast<double>(k1), 1.0, 1e-13);
  EXPECT_NEAR(run.m[2][N] / static_cast<double>(k2 + k1 * k1), 1.0, 1e-13);
  EXPECT_NEAR(run.m[3][N] / static_cast<double>(k3 + 3 * k2 * k1 + k1 * k1 * k1), 1.0, 1e-13);
}

TEST(AbsorbKernel, LargeComponentOfAnMM1KQueueSettlesOnTheClosedForm) {
  // Arrivals 0.8, service 1, room for K; the queue empties into state 0,
  // which has no exits. Going from j to j−1 takes h_j: h_K = 1/μ,
  // h_j = (1 + λ·h_{j+1})/μ, and the mean time from i is h_1 + … + h_i.
  const int K = 400;
  const double lambda = 0.8, mu = 1.0;
  Dense r = queryref::Zero(K + 1);
  for (int j = 1; j <= K; ++j) {
    r[j][j - 1] = mu;
    if (j < K) r[j][j + 1] = lambda;
  }
  const Dense Q = queryref::Generator(r);
  AbsorbRun run = RunAbsorb(Q, std::vector<double>(K + 1, 1.0), 2);
  EXPECT_EQ(run.report.largest, K);
  EXPECT_GT(run.report.sweeps, 0);
  std::vector<long double> h(K + 2, 0.0L);
  h[K] = 1.0L / mu;
  for (int j = K - 1; j >= 1; --j) h[j] = (1.0L + lambda * h[j + 1]) / mu;
  const auto ref = DenseMoments(Q, std::vector<double>(K + 1, 1.0), [&] {
    std::vector<bool> a(K + 1, false);
    a[0] = true;
    return a;
  }(), 2);
  long double mean = 0.0L;
  for (int i = 1; i <= K; ++i) {
    mean += h[i];
    EXPECT_NEAR(run.m[1][i] / static_cast<double>(mean), 1.0, 1e-9) << i;
    EXPECT_NEAR(run.m[2][i] / static_cast<double>(ref[2][i]), 1.0, 1e-9) << i;
    EXPECT_NEAR(run.m[0][i], 1.0, 1e-12);
  }
}

TEST(AbsorbKernel, TandemQueueOfOneLargeComponentMatchesDenseSolves) {
  // Two queues of room K in tandem (arrivals 1, service 1.5 then 2), both
  // empty or both full ends the run; started half full. The transient
  // states form one component, beyond the dense limit, and ILU(0) is not
  // exact on it.
  const int K = 16, n = (K + 1) * (K + 1);
  auto id = [&](int a, int b) { return a * (K + 1) + b; };
  Dense r = queryref::Zero(n);
  for (int a = 0; a <= K; ++a)
    for (int b = 0; b <= K; ++b) {
      if (a < K) r[id(a, b)][id(a + 1, b)] = 1.0;
      if (a > 0 && b < K) r[id(a, b)][id(a - 1, b + 1)] = 1.5;
      if (b > 0) r[id(a, b)][id(a, b - 1)] = 2.0;
    }
  const Dense Q = queryref::Generator(r);
  std::vector<unsigned char> target(n, 0);
  target[id(0, 0)] = target[id(K, K)] = 1;
  std::vector<bool> absorbing(target.begin(), target.end());
  std::vector<double> R(n);
  for (int a = 0; a <= K; ++a)
    for (int b = 0; b <= K; ++b) R[id(a, b)] = a + b;
  AbsorbRun run = RunAbsorb(Q, R, 2, target);
  EXPECT_EQ(run.report.largest, n - 2);
  const auto ref = DenseMoments(Q, R, absorbing, 2);
  for (int k = 0; k <= 2; ++k)
    for (int s = 0; s < n; ++s)
      if (absorbing[s]) EXPECT_EQ(run.m[k][s], k == 0 ? 1.0 : 0.0);
      else EXPECT_NEAR(run.m[k][s] / static_cast<double>(ref[k][s]), 1.0, 1e-9) << k << " " << s;
  // Ending empty from the start: the dense absorption probability into (0,0).
  std::vector<double> P0(n, 0.0), split;
  P0[id(K / 2, K / 2)] = 1.0;
  ASSERT_EQ(AbsorptionSplit(run.Q, run.st, P0.data(), split).status, kAbsorbOk);
  std::vector<bool> onlyEmpty(n, false);
  onlyEmpty[id(0, 0)] = true;
  Dense cut = Q;  // (K,K) absorbing but not counted as absorption
  for (long double& v : cut[id(K, K)]) v = 0.0L;
  cut[id(K, K)][id(K, K)] = -1.0L;  // keeps the system regular; the row is 0 = 0·…
  const auto toEmpty = DenseMoments(cut, R, onlyEmpty, 0);
  EXPECT_NEAR(split[id(0, 0)], static_cast<double>(toEmpty[0][id(K / 2, K / 2)]), 1e-10);
  EXPECT_NEAR(split[id(0, 0)] + split[id(K, K)], 1.0, 1e-10);
}

TEST(AbsorbKernel, ClosedClassMakesAbsorptionUncertainAndIsNamed) {
  // From 0 half the paths end in 2, the others circle in {1, 3} forever.
  const Dense Q = Rates(4, {{0, 1, 1.0}, {0, 2, 1.0}, {1, 3, 2.0}, {3, 1, 2.0}});
  AbsorbRun run = RunAbsorb(Q, {1, 1, 1, 1}, 1);
  EXPECT_DOUBLE_EQ(run.m[0][0], 0.5);
  EXPECT_DOUBLE_EQ(run.m[1][0], 0.25);  // E[T; absorbed] = ½·E[Exp(2)]
  EXPECT_FALSE(run.st.certain(0));
  EXPECT_FALSE(run.st.certain(1));
  EXPECT_TRUE(run.st.certain(2));
  const std::vector<double> from0 = {1, 0, 0, 0}, from2 = {0, 0, 1, 0};
  const int closed = ClosedClassFrom(run.Q, run.st, from0.data());
  EXPECT_TRUE(closed == 1 || closed == 3);
  EXPECT_EQ(ClosedClassFrom(run.Q, run.st, from2.data()), -1);
  // Made a target, state 3 ends the circling: absorption is certain again.
  AbsorbRun target = RunAbsorb(Q, {1, 1, 1, 1}, 1, {0, 0, 0, 1});
  EXPECT_TRUE(target.st.certain(0));
  EXPECT_NEAR(target.m[1][0], 0.5 + 0.5 * 0.5, 1e-15);
}

}  // namespace
