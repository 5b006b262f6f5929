// Zenthor kernel: moments of accumulated reward and of completion time
// against the block moment system, closed forms and simulation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "densechain.h"
#include "poissonref.h"
#include "threads.h"
#include "zenthor.h"
#include "zenthorpoisson.h"

namespace {

using densechain::Transition;

struct Model {
  int n;
  std::vector<Transition> t;
  std::vector<double> r;
  std::vector<double> p0;  // empty: start from the stationary distribution
};

struct KernelRun {
  int status;
  std::string log;
  std::vector<std::vector<double>> moments;  // [point][m]
};

// plain: the generator holds a value per entry (as after a reference to an
// element) instead of its table of distinct rates.
KernelRun RunKernel(const Model& model, int mode, int normalized, const std::vector<double>& points, int M,
              double precision = 0.5, bool plain = false) {
  TSparseMatrixBasic<double> Q(1);
  densechain::Fill(Q, model.n, model.t);
  if (plain) Q.AllLines();
  TVectorBasic<double> R(0), P0(0);
  for (size_t i = 0; i < model.r.size(); ++i) R(static_cast<int>(i)) = model.r[i];
  for (size_t i = 0; i < model.p0.size(); ++i) P0(static_cast<int>(i)) = model.p0[i];
  static double results[kZenthorMaxPoints][kZenthorMaxMoments];
  testing::internal::CaptureStderr();
  int status = Zenthor(Q, R, P0, mode, normalized, static_cast<int>(points.size()), points.data(), M, precision,
                       results);
  KernelRun run{status, testing::internal::GetCapturedStderr(), {}};
  for (size_t i = 0; i < points.size(); ++i) run.moments.emplace_back(results[i], results[i] + M);
  return run;
}

void ExpectRelative(double got, double want, double relative, const std::string& what) {
  EXPECT_NEAR(got, want, relative * std::fabs(want)) << what;
}

const Model kTwoState = {2, {{0, 1, 1.0}, {1, 0, 1.0}}, {1.0, 1.0}, {1.0, 0.0}};

TEST(ZenthorKernel, TwoStateConstantReward) {
  KernelRun normal = RunKernel(kTwoState, ZENTHOR_AR, ZENTHOR_NORMAL, {2.0}, 3);
  ASSERT_EQ(normal.status, 0) << normal.log;
  ExpectRelative(normal.moments[0][0], 1.0, 0.0, "m=0");
  ExpectRelative(normal.moments[0][1], 2.0, 1e-10, "m=1");
  ExpectRelative(normal.moments[0][2], 4.0, 1e-10, "m=2");
  KernelRun scaled = RunKernel(kTwoState, ZENTHOR_AR, ZENTHOR_NORMALIZED, {2.0}, 3);
  ASSERT_EQ(scaled.status, 0);
  for (int m = 0; m < 3; ++m) ExpectRelative(scaled.moments[0][m], 1.0, 1e-10, "normalized");
  EXPECT_EQ(normal.log.rfind("Starting Markov reward model analysis...\n", 0), 0u) << normal.log;
  EXPECT_NE(normal.log.find(" G="), std::string::npos);
  EXPECT_NE(normal.log.find("End of Markov reward model analysis\n"), std::string::npos);
}

// E[B(t)^m] from the matrix exponential of the block moment system, at several
// points of one run, NORMAL and NORMALIZED.
TEST(ZenthorKernel, AccumulatedRewardMatchesBlockMomentSystem) {
  const Model models[] = {
      {3, {{0, 1, 2.0}, {1, 0, 0.5}, {1, 2, 1.5}, {2, 0, 3.0}}, {2.0, 0.0, 5.0}, {0.2, 0.5, 0.3}},
      {4, {{0, 1, 10}, {0, 2, 10}, {1, 0, 1}, {2, 0, 1}, {2, 3, 0.1}, {3, 2, 0.4}}, {1.0, 3.0, 0.5, 2.0}, {1, 0, 0, 0}},
      {2, {{0, 1, 0.2}, {1, 0, 0.7}}, {0.25, 4.0}, {0.0, 1.0}},
  };
  const std::vector<double> points = {0.1, 1.0, 2.5, 12.0};
  for (int M : {2, 3, 6})  // the mean alone takes a path of its own
  for (size_t c = 0; c < std::size(models); ++c) {
    SCOPED_TRACE("model " + std::to_string(c) + " M=" + std::to_string(M));
    const Model& model = models[c];
    KernelRun normal = RunKernel(model, ZENTHOR_AR, ZENTHOR_NORMAL, points, M);
    KernelRun scaled = RunKernel(model, ZENTHOR_AR, ZENTHOR_NORMALIZED, points, M);
    ASSERT_EQ(normal.status, 0) << normal.log;
    ASSERT_EQ(scaled.status, 0) << scaled.log;
    densechain::Matrix q = densechain::Generator(model.n, model.t);
    for (size_t i = 0; i < points.size(); ++i) {
      std::vector<double> want = densechain::RewardMoments(q, model.r, model.p0, points[i], M);
      for (int m = 0; m < M; ++m) {
        std::string what = "t=" + std::to_string(points[i]) + " m=" + std::to_string(m);
        ExpectRelative(normal.moments[i][m], want[m], 1e-8, what);
        ExpectRelative(scaled.moments[i][m], want[m] / std::pow(points[i], m), 1e-8, what + " normalized");
      }
    }
  }
}

TEST(ZenthorKernel, StationaryStartWhenNoInitialDistribution) {
  Model model = {3, {{0, 1, 1}, {0, 2, 1}, {1, 0, 2}, {2, 0, 2}}, {1.0, 2.0, 4.0}, {}};
  KernelRun run = RunKernel(model, ZENTHOR_AR, ZENTHOR_NORMAL, {0.5, 3.0}, 4);
  ASSERT_EQ(run.status, 0) << run.log;
  size_t solver = run.log.find(" Starting CTMC steady state calculation...\n");
  size_t end = run.log.find(" End of CTMC steady state calculation\n");
  ASSERT_NE(solver, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(end, run.log.find(" G="));
  densechain::Matrix q = densechain::Generator(model.n, model.t);
  std::vector<double> pi = densechain::SteadyState(q);  // (1/2, 1/4, 1/4)
  EXPECT_NEAR(pi[0], 0.5, 1e-15);
  for (int i = 0; i < 2; ++i) {
    double t = i == 0 ? 0.5 : 3.0;
    std::vector<double> want = densechain::RewardMoments(q, model.r, pi, t, 4);
    // Started in equilibrium, E[B(t)] = t·πR exactly.
    ExpectRelative(run.moments[i][1], t * 2.0, 1e-6, "mean");
    for (int m = 1; m < 4; ++m) ExpectRelative(run.moments[i][m], want[m], 1e-5, "m=" + std::to_string(m));
  }
}

// Initial distributions that need normalising and reward vectors shorter than
// the state count (the missing rates are 0).
TEST(ZenthorKernel, PartialAndUnnormalisedInputs) {
  struct Case {
    const char* name;
    Model given;
    std::vector<double> r, p0;  // what the kernel must use
  } cases[] = {
      {"P0 (2, 2)", {2, {{0, 1, 1}, {1, 0, 3}}, {1, 2}, {2, 2}}, {1, 2}, {0.5, 0.5}},
      {"one reward for three states", {3, {{0, 1, 1}, {1, 2, 1}, {2, 0, 1}}, {3}, {0, 1, 0}}, {3, 0, 0}, {0, 1, 0}},
      {"short P0", {3, {{0, 1, 1}, {1, 2, 1}, {2, 0, 1}}, {1, 2, 3}, {0, 4}}, {1, 2, 3}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KernelRun run = RunKernel(c.given, ZENTHOR_AR, ZENTHOR_NORMAL, {1.5}, 4);
    ASSERT_EQ(run.status, 0) << run.log;
    std::vector<double> want = densechain::RewardMoments(densechain::Generator(c.given.n, c.given.t), c.r, c.p0, 1.5, 4);
    for (int m = 0; m < 4; ++m) ExpectRelative(run.moments[0][m], want[m], 1e-8, "m=" + std::to_string(m));
  }
}

// Completion time C(w) = inf{t : B(t) ≥ w}. Reference: in the reward time
// scale the chain leaves state i at rates Q(i, j)/r_i and spends 1/r_i time
// units per unit of reward, so C(w) is the reward accumulated up to w by that
// chain; the block moment system gives its moments.
TEST(ZenthorKernel, CompletionTimeMatchesTimeChangedChain) {
  Model model = {3, {{0, 1, 2.0}, {1, 0, 0.5}, {1, 2, 1.5}, {2, 0, 3.0}, {2, 1, 0.25}}, {1.0, 4.0, 0.5}, {0.6, 0.4, 0}};
  std::vector<Transition> changed;
  std::vector<double> inverse;
  for (const Transition& x : model.t) changed.push_back({x.from, x.to, x.rate / model.r[x.from]});
  for (double r : model.r) inverse.push_back(1.0 / r);
  densechain::Matrix q = densechain::Generator(model.n, changed);
  const std::vector<double> levels = {0.5, 2.0, 7.0};
  KernelRun normal = RunKernel(model, ZENTHOR_CT, ZENTHOR_NORMAL, levels, 5);
  KernelRun scaled = RunKernel(model, ZENTHOR_CT, ZENTHOR_NORMALIZED, levels, 5);
  ASSERT_EQ(normal.status, 0) << normal.log;
  ASSERT_EQ(scaled.status, 0) << scaled.log;
  for (size_t i = 0; i < levels.size(); ++i) {
    std::vector<double> want = densechain::RewardMoments(q, inverse, model.p0, levels[i], 5);
    for (int m = 0; m < 5; ++m) {
      ExpectRelative(normal.moments[i][m], want[m], 1e-8, "w=" + std::to_string(levels[i]) + " m=" + std::to_string(m));
      ExpectRelative(scaled.moments[i][m], want[m] / std::pow(levels[i], m), 1e-8, "normalized");
    }
  }
}

// The same completion-time moments straight from simulated paths of the
// original chain: run until the accumulated reward reaches w.
TEST(ZenthorKernel, CompletionTimeMatchesSimulation) {
  Model model = {3, {{0, 1, 2.0}, {1, 0, 0.5}, {1, 2, 1.5}, {2, 0, 3.0}, {2, 1, 0.25}}, {1.0, 4.0, 0.5}, {0.6, 0.4, 0}};
  const double w = 2.0;
  KernelRun run = RunKernel(model, ZENTHOR_CT, ZENTHOR_NORMAL, {w}, 3);
  ASSERT_EQ(run.status, 0) << run.log;
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int samples = 200000;
  double s1 = 0.0, s2 = 0.0, s4 = 0.0;
  for (int k = 0; k < samples; ++k) {
    int state = u(rng) < model.p0[0] ? 0 : 1;
    double time = 0.0, reward = 0.0;
    for (;;) {
      double exit = 0.0;
      for (const Transition& x : model.t)
        if (x.from == state) exit += x.rate;
      double stay = -std::log(1.0 - u(rng)) / exit;
      if (reward + model.r[state] * stay >= w) {
        time += (w - reward) / model.r[state];
        break;
      }
      time += stay;
      reward += model.r[state] * stay;
      double pick = u(rng) * exit;
      for (const Transition& x : model.t) {
        if (x.from != state) continue;
        if (pick < x.rate) {
          state = x.to;
          break;
        }
        pick -= x.rate;
      }
    }
    s1 += time;
    s2 += time * time;
    s4 += time * time * time * time;
  }
  double mean = s1 / samples, second = s2 / samples;
  double meanError = std::sqrt((second - mean * mean) / samples);
  double secondError = std::sqrt((s4 / samples - second * second) / samples);
  EXPECT_NEAR(run.moments[0][1], mean, 4.0 * meanError);
  EXPECT_NEAR(run.moments[0][2], second, 4.0 * secondError);
}

TEST(ZenthorKernel, FailedChecksReturnStatusAndMessage) {
  struct Case {
    const char* message;
    std::function<void(Model&, int&, std::vector<double>&, int&, double&)> change;
    int type = 1;
  } cases[] = {
      {"Internal error: MRM", [](Model& m, int&, std::vector<double>&, int&, double&) { m.n = 0, m.t.clear(); }},
      {"Internal error: MRM", [](Model& m, int&, std::vector<double>&, int&, double&) { m.r.clear(); }},
      {"Internal error: MRM", [](Model&, int&, std::vector<double>&, int&, double&) {}, 0},
      {"Too many time or reward ponts", [](Model&, int&, std::vector<double>& p, int&, double&) { p.clear(); }},
      {"Too many time or reward ponts",
       [](Model&, int&, std::vector<double>& p, int&, double&) { p.assign(1001, 1.0); }},
      {"Too many moments", [](Model&, int&, std::vector<double>&, int& M, double&) { M = 1; }},
      {"Too many moments", [](Model&, int&, std::vector<double>&, int& M, double&) { M = 22; }},
      {"Invalid precision", [](Model&, int&, std::vector<double>&, int&, double& e) { e = 0.0; }},
      {"Invalid precision", [](Model&, int&, std::vector<double>&, int&, double& e) { e = 1.0; }},
      {"Steady state calculation is failed",
       [](Model& m, int&, std::vector<double>&, int&, double&) { m.p0.clear(), m.t.push_back({1, 1, 2.0}); }},
      {"Wrong size of the reward vector", [](Model& m, int&, std::vector<double>&, int&, double&) { m.r.resize(4, 1); }},
      {"Wrong size of the reward vector",
       [](Model& m, int&, std::vector<double>&, int&, double&) { m.p0.resize(4, 0.1); }},
      {"There is non-positive reward rate (state 1: 0)",
       [](Model& m, int& mode, std::vector<double>&, int&, double&) { mode = ZENTHOR_CT, m.r[1] = 0.0; }},
      {"There is non-positive reward rate (state 2: 0)",
       [](Model& m, int& mode, std::vector<double>&, int&, double&) { mode = ZENTHOR_CT, m.r.resize(2); }},
      {"Invalid initial distribution", [](Model& m, int&, std::vector<double>&, int&, double&) { m.p0[2] = -0.1; }},
      {"Invalid initial distribution", [](Model& m, int&, std::vector<double>&, int&, double&) { m.p0 = {0, 0}; }},
      {"Invalid generator matrix", [](Model& m, int&, std::vector<double>&, int&, double&) { m.t.push_back({2, 2, 1}); }},
      {"Invalid generator matrix", [](Model& m, int&, std::vector<double>&, int&, double&) { m.t[0].rate = -1; }},
      {"There is negative reward rate", [](Model& m, int&, std::vector<double>&, int&, double&) { m.r[0] = -1; }},
      {"Non-positive time or reward poit", [](Model&, int&, std::vector<double>& p, int&, double&) { p[1] = 0.0; }},
      {"Empty generator matrix",
       [](Model& m, int&, std::vector<double>&, int&, double&) {
         for (Transition& x : m.t) x.rate = 0.0;
       }},
      {"Empty reward matrix", [](Model& m, int&, std::vector<double>&, int&, double&) { m.r = {0, 0, 0}; }},
      // Values that are not numbers or not finite never reach the recursion.
      {"Invalid generator matrix", [](Model& m, int&, std::vector<double>&, int&, double&) { m.t[1].rate = NAN; }},
      {"Invalid generator matrix",
       [](Model& m, int&, std::vector<double>&, int&, double&) { m.t[1].rate = INFINITY; }},
      {"There is negative reward rate", [](Model& m, int&, std::vector<double>&, int&, double&) { m.r[2] = NAN; }},
      {"There is negative reward rate",
       [](Model& m, int&, std::vector<double>&, int&, double&) { m.r[2] = INFINITY; }},
      {"Invalid initial distribution", [](Model& m, int&, std::vector<double>&, int&, double&) { m.p0[0] = NAN; }},
      {"Non-positive time or reward poit",
       [](Model&, int&, std::vector<double>& p, int&, double&) { p[0] = INFINITY; }},
      // A finite point whose q·t needs more steps than can be counted is refused at once.
      {"The time or reward points are too large for this model: q*t needs more uniformization "
       "steps than can be run",
       [](Model&, int&, std::vector<double>& p, int&, double&) { p[0] = 1e300; }},
      {"The time or reward points are too large for this model: q*t needs more uniformization "
       "steps than can be run",
       [](Model&, int&, std::vector<double>& p, int&, double&) { p[0] = 3e9; }},
  };
  for (const Case& c : cases) {
    Model model = {3, {{0, 1, 1}, {1, 2, 1}, {2, 0, 1}}, {1, 2, 3}, {0.2, 0.3, 0.5}};
    int mode = ZENTHOR_AR, M = 3;
    double precision = 0.5;
    std::vector<double> points = {1.0, 2.0};
    c.change(model, mode, points, M, precision);
    TSparseMatrixBasic<double> Q(c.type);
    for (const Transition& x : model.t) Q(x.from, x.to) = x.rate;
    Q.EnsureSize(model.n);
    TVectorBasic<double> R(0), P0(0);
    for (size_t i = 0; i < model.r.size(); ++i) R(static_cast<int>(i)) = model.r[i];
    for (size_t i = 0; i < model.p0.size(); ++i) P0(static_cast<int>(i)) = model.p0[i];
    static double results[kZenthorMaxPoints][kZenthorMaxMoments];
    testing::internal::CaptureStderr();
    int status = Zenthor(Q, R, P0, mode, ZENTHOR_NORMAL, static_cast<int>(points.size()), points.data(), M, precision,
                         results);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << c.message;
    std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_EQ(last, std::string(c.message) + "\n") << log;
    EXPECT_EQ(log.find("End of Markov reward model analysis"), std::string::npos) << c.message;
  }
}

int ReportedG(const std::string& log) {
  size_t at = log.find(" G=");
  return at == std::string::npos ? -1 : std::stoi(log.substr(at + 3));
}

// A long horizon is summed in full: with all reward rates 1, B(t) = t and
// E[B^m] = t^m also at q·t = 2·10^5, far beyond any fixed cap on the steps.
TEST(ZenthorKernel, LongHorizonIsNotCutShort) {
  const double t = 2e5;
  KernelRun run = RunKernel(kTwoState, ZENTHOR_AR, ZENTHOR_NORMAL, {t}, 4);
  ASSERT_EQ(run.status, 0);
  EXPECT_GT(ReportedG(run.log), 2e5);
  for (int m = 1; m < 4; ++m) ExpectRelative(run.moments[0][m], std::pow(t, m), 1e-8, "m=" + std::to_string(m));
}

// Fifty stages at rate 1, reward 1 in the last only: E[B(t)] = E[(N_t − 50)^+],
// N_t ~ Poisson(t), 4.47e-20 at t = 10, far below the bound the planned steps
// meet: the steps go on until the mean is held relative to its own size.
TEST(ZenthorKernel, SmallMeanIsRelativelyAccurate) {
  const int stages = 50;
  Model model{stages + 1, {}, std::vector<double>(stages + 1, 0.0), std::vector<double>(stages + 1, 0.0)};
  for (int i = 0; i < stages; ++i) model.t.push_back({i, i + 1, 1.0});
  model.r[stages] = 1.0;
  model.p0[0] = 1.0;
  for (const double t : {1.0, 10.0})
    for (int M : {2, 3}) {
      long double mean = 0.0L;
      for (int k = stages + 1; k < 400; ++k)
        mean += (k - stages) * std::exp(k * std::log(static_cast<long double>(t)) - std::lgamma(k + 1.0L) - t);
      KernelRun run = RunKernel(model, ZENTHOR_AR, ZENTHOR_NORMAL, {t}, M);
      ASSERT_EQ(run.status, 0) << run.log;
      ExpectRelative(run.moments[0][1], static_cast<double>(mean), 1e-9, "t=" + std::to_string(t));
    }
}

// The number of steps is the smallest G ≥ M+1 whose bound
// λ^(M+1)·ρ^M·Pr(N ≥ G−M−1), N ~ Poisson(λ = q·t_max), is at most 1e-10:
// here with the exact tail, summed in long double from far beyond the mode.
TEST(ZenthorKernel, TruncationIsTheSmallestSufficient) {
  const Model model = {2, {{0, 1, 1.0}, {1, 0, 1.0}}, {2.0, 1.0}, {1.0, 0.0}};  // q = 1, ρ = 2
  for (double t : {0.3, 7.0, 300.0}) {
    const int M = 4;
    KernelRun run = RunKernel(model, ZENTHOR_AR, ZENTHOR_NORMAL, {t / 2, t}, M);
    ASSERT_EQ(run.status, 0);
    long double lambda = t, A = std::pow(lambda, M + 1) * std::pow(2.0L, M);
    int far = static_cast<int>(t + 60 * std::sqrt(t) + 60);
    std::vector<long double> tail(far + 2, 0.0L);  // tail[i] = Pr(N ≥ i)
    for (int i = far; i >= 0; --i)
      tail[i] = tail[i + 1] + std::exp(i * std::log(lambda) - std::lgamma(i + 1.0L) - lambda);
    int want = M + 1;
    while (A * tail[want - M - 1] > 1e-10L) ++want;
    EXPECT_EQ(ReportedG(run.log), want) << "t=" << t;
  }
}

// Steps 1 … 20 are reported one by one, later ones every G/10 steps.
TEST(ZenthorKernel, StepReports) {
  for (double t : {0.5, 30.0, 400.0}) {
    KernelRun run = RunKernel(kTwoState, ZENTHOR_AR, ZENTHOR_NORMAL, {t}, 3);
    ASSERT_EQ(run.status, 0);
    std::istringstream lines(run.log);
    std::string line;
    int G = -1;
    std::set<int> reported;
    while (std::getline(lines, line)) {
      if (line.rfind(" G=", 0) == 0) G = std::stoi(line.substr(3));
      if (line.rfind("  g=", 0) == 0) reported.insert(std::stoi(line.substr(4)));
    }
    ASSERT_GT(G, 0);
    std::set<int> want;
    for (int k = 1; k <= G; ++k)
      if (k <= 20 || (G >= 10 && k % (G / 10) == 0)) want.insert(k);
    EXPECT_EQ(reported, want) << "G=" << G;
    ExpectRelative(run.moments[0][2], t * t, 1e-9, "second moment");
  }
}

// Several thousand states, transitions to both neighbours and far across the
// state order, rates, rewards and start drawn at random: every thread count
// gives the same bits, for the mean alone (its own step) and for more moments,
// in both modes.
// A ring with far jumps over a few blocks of rows, random rates and rewards.
Model RandomRing() {
  Model big{3 * kRowBlock + 211, {}, {}, {}};
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(0.1, 2.0);
  for (int i = 0; i < big.n; ++i) {
    big.t.push_back({i, (i + 1) % big.n, u(gen)});
    big.t.push_back({i, (i + big.n - 1) % big.n, u(gen)});
    const int far = static_cast<int>((i * 6007LL + 5) % big.n);
    if (i % 7 == 0 && far != i) big.t.push_back({i, far, u(gen)});
    big.r.push_back(u(gen));
    big.p0.push_back(u(gen));
  }
  return big;
}

TEST(ZenthorKernel, EveryThreadCountGivesTheSameBits) {
  const Model big = RandomRing();
  for (int mode : {ZENTHOR_AR, ZENTHOR_CT})
    for (int M : {2, 5}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " M=" + std::to_string(M));
      SetThreadCount(1);
      const KernelRun one = RunKernel(big, mode, ZENTHOR_NORMAL, {0.7, 4.0}, M);
      ASSERT_EQ(one.status, 0) << one.log;
      for (int threads : {2, 3, 8}) {
        SetThreadCount(threads);
        const KernelRun more = RunKernel(big, mode, ZENTHOR_NORMAL, {0.7, 4.0}, M);
        for (size_t i = 0; i < one.moments.size(); ++i)
          for (int m = 0; m < M; ++m)
            EXPECT_EQ(0, std::memcmp(&one.moments[i][m], &more.moments[i][m], sizeof(double)))
                << threads << " threads, point " << i << ", m=" << m;
      }
    }
  SetThreadCount(0);
}

// The rates held in a table of distinct values or each on its own entry:
// the same bits, on one thread and on several.
TEST(ZenthorKernel, TableAndPlainRatesGiveTheSameBits) {
  Model ring = RandomRing();
  for (Transition& t : ring.t) t.rate = 0.5 + (t.from % 3) * 0.25;  // three rates, several exit rates
  for (int mode : {ZENTHOR_AR, ZENTHOR_CT})
    for (int M : {2, 4})
      for (int threads : {1, 2}) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " M=" + std::to_string(M) + " threads " +
                     std::to_string(threads));
        SetThreadCount(threads);
        const KernelRun table = RunKernel(ring, mode, ZENTHOR_NORMAL, {0.5}, M);
        const KernelRun plain = RunKernel(ring, mode, ZENTHOR_NORMAL, {0.5}, M, 0.5, true);
        ASSERT_EQ(table.status, 0) << table.log;
        ASSERT_EQ(plain.status, 0) << plain.log;
        for (size_t i = 0; i < table.moments.size(); ++i)
          for (int m = 0; m < M; ++m)
            EXPECT_EQ(0, std::memcmp(&table.moments[i][m], &plain.moments[i][m], sizeof(double)))
                << "point " << i << ", m=" << m;
      }
  SetThreadCount(0);
}

// Reward 1 everywhere on the same kind of model, four threads: E[B(t)^m] = t^m,
// so no block of rows may be left out of a step.
TEST(ZenthorKernel, UnitRewardOnManyThreadsGivesPowersOfTime) {
  Model big{4 * kRowBlock + 9, {}, {}, {}};
  for (int i = 0; i < big.n; ++i) {
    big.t.push_back({i, (i + 1) % big.n, 1.0 + (i % 3)});
    const int far = (i * 31 + 17) % big.n;
    if (far != i) big.t.push_back({i, far, 0.5});
    big.r.push_back(1.0);
    big.p0.push_back(1.0 + (i % 4));
  }
  SetThreadCount(4);
  const KernelRun run = RunKernel(big, ZENTHOR_AR, ZENTHOR_NORMAL, {3.0}, 4);
  SetThreadCount(0);
  ASSERT_EQ(run.status, 0) << run.log;
  for (int m = 1; m < 4; ++m) ExpectRelative(run.moments[0][m], std::pow(3.0, m), 1e-9, "m=" + std::to_string(m));
}

// A million Poisson events: the two-state chain with rates 1 and reward 1 in
// state 0 only, started there, has E[B(t)] = t/2 + (1 − e^{−2t})/4. Weights
// kept as a running sum of logarithms drift by one rounding per step (the
// mean was off by 1.2e-8 here); each weight on its own stays near 1e-13.
TEST(ZenthorKernel, MeanAtAMillionEventsMatchesClosedForm) {
  const Model flip = {2, {{0, 1, 1.0}, {1, 0, 1.0}}, {1.0, 0.0}, {1.0, 0.0}};
  const double t = 1e6;
  KernelRun run = RunKernel(flip, ZENTHOR_AR, ZENTHOR_NORMAL, {t}, 2);
  ASSERT_EQ(run.status, 0) << run.log;
  ExpectRelative(run.moments[0][1], t / 2 + 0.25 * (1.0 - std::exp(-2.0 * t)), 1e-11, "E[B(1e6)]");
}

}  // namespace

namespace {

TEST(ZenthorPoissonNames, AgreeWithClosedFormsAndExactTails) {
  const double lambda = 40, d = 0.5, eps = 1e-10;
  const int n = 3;
  const int G = G_Calculation(lambda, d, n, eps);
  const long double A = std::pow(40.0L, n + 1) * std::pow(0.5L, n);
  EXPECT_LE(A * poissonref::Tail(lambda, G - n - 1), eps * (1 + 1e-9));
  EXPECT_GT(A * poissonref::Tail(lambda, G - n - 2), eps * (1 - 1e-9));

  EXPECT_DOUBLE_EQ(Factorial(0), 1.0);
  EXPECT_NEAR(Factorial(10), 3628800.0, 1e-6);
  // P(N = k) = e^-λ λ^k / k!, whatever order the calls come in.
  for (int k : {0, 1, 2, 3, 1, 7})
    EXPECT_NEAR(PoissonDistribution(k, 2.0), std::exp(-2.0) * std::pow(2.0, k) / std::tgamma(k + 1.0),
                1e-15)
        << k;
  EXPECT_NEAR(PoissonDistribution(3, 7.5), std::exp(-7.5) * 7.5 * 7.5 * 7.5 / 6, 1e-15);
}

}  // namespace
