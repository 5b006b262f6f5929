// Steady-state solver: both variants against a direct dense solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>

#include "ctmccalmora.h"
#include "densechain.h"
#include "steadystate.h"
#include "sweeps.h"

namespace {

using densechain::Transition;

struct Solved {
  int status;
  std::vector<double> pi;
  std::string log;
};

Solved Solve(TSparseMatrixBasic<double>& Q, CalmoraVariant variant) {
  TVectorBasic<double> pi(0);
  testing::internal::CaptureStderr();
  int status = CTMCCalmora(Q, pi, variant);
  Solved s{status, {}, testing::internal::GetCapturedStderr()};
  for (int i = 0; i < pi.Size(); ++i) s.pi.push_back(pi(i));
  return s;
}

Solved Solve(int n, const std::vector<Transition>& t, CalmoraVariant variant) {
  TSparseMatrixBasic<double> Q(1);
  densechain::Fill(Q, n, t);
  return Solve(Q, variant);
}

const CalmoraVariant kVariants[] = {CALMORA_RELAXATION, CALMORA_POWER, CALMORA_MULTILEVEL};

const char* Name(CalmoraVariant v) {
  return v == CALMORA_POWER ? "power" : v == CALMORA_RELAXATION ? "relaxation" : "multilevel";
}

void ExpectDistribution(const std::vector<double>& got, const std::vector<double>& want, double relative) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], relative * want[i]) << "state " << i;
}

TEST(CTMCCalmora, TwoStateChainAndMessages) {
  for (CalmoraVariant v : kVariants) {
    Solved s = Solve(2, {{0, 1, 1.0}, {1, 0, 2.0}}, v);
    EXPECT_EQ(s.status, 0);
    ExpectDistribution(s.pi, {2.0 / 3.0, 1.0 / 3.0}, 1e-9);
    EXPECT_EQ(s.log.rfind(" Starting CTMC steady state calculation...\n", 0), 0u) << s.log;
    EXPECT_NE(s.log.find("  residual="), std::string::npos);
    EXPECT_NE(s.log.find(" End of CTMC steady state calculation\n"), std::string::npos);
    EXPECT_EQ(s.log.find("  diff="), std::string::npos) << "no report before sweep 1000";
  }
}

// Chains whose stationary law is known from a direct solve, including a
// periodic one (equal exit rates everywhere, π = (1/2, 1/4, 1/4)) and a
// state that no transition leads to.
TEST(CTMCCalmora, BothVariantsMatchDirectSolve) {
  struct Case {
    const char* name;
    int n;
    std::vector<Transition> t;
  } cases[] = {
      {"periodic", 3, {{0, 1, 1}, {0, 2, 1}, {1, 0, 2}, {2, 0, 2}}},
      {"birth-death", 5, {{0, 1, 3}, {1, 2, 3}, {2, 3, 3}, {3, 4, 3}, {1, 0, 1}, {2, 1, 2}, {3, 2, 4}, {4, 3, 5}}},
      {"start state left forever", 3, {{0, 1, 1.5}, {1, 2, 0.5}, {2, 1, 4}}},
      {"mixed", 6,
       {{0, 1, 2.5}, {1, 2, 0.3}, {2, 0, 1.1}, {2, 3, 7}, {3, 4, 0.2}, {4, 5, 9}, {5, 0, 0.6}, {5, 3, 1.4}, {1, 5, 0.05}}},
  };
  for (const Case& c : cases) {
    std::vector<double> want = densechain::SteadyState(densechain::Generator(c.n, c.t));
    for (CalmoraVariant v : kVariants) {
      SCOPED_TRACE(std::string(c.name) + " " + Name(v));
      Solved s = Solve(c.n, c.t, v);
      EXPECT_EQ(s.status, 0) << s.log;
      for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(s.pi[i], want[i], 1e-6) << i;
    }
  }
}

// Two blocks of four states, each mixing fast inside, joined by rates 1e-4:
// the mass of each block settles only on the slow time scale.
TEST(CTMCCalmora, NearlyDecomposableChain) {
  std::vector<Transition> t;
  for (int b = 0; b < 2; ++b) {
    int o = 4 * b;
    for (int i = 0; i < 4; ++i) {
      t.push_back({o + i, o + (i + 1) % 4, 1.0 + i + b});
      t.push_back({o + (i + 1) % 4, o + i, 0.5 + 0.25 * i});
    }
  }
  t.push_back({1, 6, 1e-4});
  t.push_back({5, 2, 3e-4});
  std::vector<double> want = densechain::SteadyState(densechain::Generator(8, t));
  for (CalmoraVariant v : kVariants) {
    SCOPED_TRACE(Name(v));
    Solved s = Solve(8, t, v);
    EXPECT_EQ(s.status, 0);
    // The change per 100 sweeps drops below 1e-5 long before π is reached
    // (6e-3 away with the power method); the stop must wait for the
    // extrapolated remaining change.
    ExpectDistribution(s.pi, want, 1e-4);
  }
}

TEST(CTMCCalmora, MatrixRestoredWithZeroDiagonal) {
  std::vector<Transition> t = {{0, 1, 0.3}, {1, 2, 1.0 / 3.0}, {2, 0, 7.1}, {2, 1, 1e-3}};
  TSparseMatrixBasic<double> Q(1);
  densechain::Fill(Q, 3, t);
  Q(1, 1) = 0.0;  // an explicit zero diagonal entry is accepted
  ASSERT_EQ(Solve(Q, CALMORA_POWER).status, 0);
  int entries = 0;
  for (int col = 0; col < Q.Size(); ++col) {
    bool diagonal = false;
    for (int k = 0; k < Q.ColSize(col); ++k) {
      int row;
      double v = Q.GetCol(row, col, k);
      ++entries;
      if (row == col) {
        diagonal = true;
        EXPECT_EQ(v, 0.0);
        continue;
      }
      double want = 0.0;
      for (const Transition& x : t)
        if (x.from == row && x.to == col) want = x.rate;
      EXPECT_DOUBLE_EQ(v, want) << row << "->" << col;
    }
    EXPECT_TRUE(diagonal) << col;
  }
  EXPECT_EQ(entries, 4 + 3);
}

// A source state beyond the last column has no column of its own: nothing
// flows into it, and it takes no part in the iteration.
TEST(CTMCCalmora, SourceBeyondTheLastColumnIsLeftOut) {
  for (CalmoraVariant v : kVariants) {
    TSparseMatrixBasic<double> Q(1);
    Q(0, 1) = 1.0;
    Q(1, 0) = 2.0;
    Q(3, 0) = 5.0;
    Solved s = Solve(Q, v);
    EXPECT_EQ(s.status, 0);
    ExpectDistribution(s.pi, {2.0 / 3.0, 1.0 / 3.0}, 1e-9);
  }
}

TEST(CTMCCalmora, InvalidInputLeavesPiUntouched) {
  struct Case {
    const char* name;
    int type;
    std::vector<Transition> t;
    const char* message;
  } cases[] = {
      {"only zero entries", 1, {{0, 1, 0.0}, {1, 0, 0.0}}, "Invalid generator matrix\n"},
      {"empty matrix", 1, {}, "Invalid generator matrix\n"},
      {"non-zero diagonal", 1, {{0, 1, 1.0}, {1, 0, 1.0}, {1, 1, 0.5}}, "Invalid generator matrix\n"},
      {"negative rate", 1, {{0, 1, 1.0}, {1, 0, -1.0}}, "Invalid generator matrix\n"},
      {"rate not a number", 1, {{0, 1, 1.0}, {1, 0, NAN}}, "Invalid generator matrix\n"},
      {"infinite rate", 1, {{0, 1, INFINITY}, {1, 0, 1.0}}, "Invalid generator matrix\n"},
      {"row-stored matrix", 0, {{0, 1, 1.0}, {1, 0, 1.0}}, "Internal error: CTMCCalmora\n"},
  };
  for (const Case& c : cases) {
    for (CalmoraVariant v : kVariants) {
      SCOPED_TRACE(c.name);
      TSparseMatrixBasic<double> Q(c.type);
      for (const Transition& x : c.t) Q(x.from, x.to) = x.rate;
      TVectorBasic<double> pi(0);
      pi(1) = 0.25;
      testing::internal::CaptureStderr();
      EXPECT_EQ(CTMCCalmora(Q, pi, v), 1);
      std::string log = testing::internal::GetCapturedStderr();
      EXPECT_EQ(log, std::string(" Starting CTMC steady state calculation...\n") + c.message);
      EXPECT_EQ(pi.Size(), 2);
      EXPECT_EQ(pi(1), 0.25);
    }
  }
}

// Over-relaxation that stalls lowers ω by 0.1 per stalled check and hands over
// to the power method right after reaching 0.8 (or earlier, when it settles on
// a vector that is not stationary); the answer stays right. On these cycles
// over-relaxation with ω = 1.8 diverges.
TEST(CTMCCalmora, RelaxationBacksOffStepByStep) {
  for (int n : {12, 50, 100}) {
    SCOPED_TRACE(n);
    std::vector<Transition> t;
    for (int i = 0; i < n; ++i) t.push_back({i, (i + 1) % n, i == 0 ? 0.5 : 1.0 + 0.01 * i});
    std::vector<double> want = densechain::SteadyState(densechain::Generator(n, t));
    Solved s = Solve(n, t, CALMORA_RELAXATION);
    EXPECT_EQ(s.status, 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(s.pi[i], want[i], 1e-4 * want[i]) << i;
    std::istringstream lines(s.log);
    std::string line, previous;
    double expected = 1.8;
    bool switched = false;
    while (std::getline(lines, line)) {
      if (line.rfind("  New omega=", 0) == 0) {
        EXPECT_FALSE(switched) << s.log;
        expected -= 0.1;
        EXPECT_NEAR(std::stod(line.substr(12)), expected, 1e-9) << s.log;
      } else if (line == "  Changed to power method") {
        EXPECT_FALSE(switched) << "switched twice";
        switched = true;
      }
      // ω reaching 0.8 hands over at once, in the same check.
      if (previous == "  New omega=0.8") {
        EXPECT_EQ(line, "  Changed to power method");
      }
      previous = line;
    }
  }
}

// ------------------------------------------------ multilevel aggregation

// Two M/M/1/K queues in series (arrivals 1, services 1.5 and 2), K = 89: far
// from the full buffers the product form π(a, b) ∝ (2/3)^a (1/2)^b holds to
// rounding (the losses at a = K reach π(62, 0) ≈ 1e-12 as a change of 1e-9).
std::vector<Transition> Tandem(int K, double lambda, double mu1, double mu2) {
  std::vector<Transition> t;
  auto at = [K](int a, int b) { return a * (K + 1) + b; };
  for (int a = 0; a <= K; ++a)
    for (int b = 0; b <= K; ++b) {
      if (a < K) t.push_back({at(a, b), at(a + 1, b), lambda});
      if (a > 0 && b < K) t.push_back({at(a, b), at(a - 1, b + 1), mu1});
      if (b > 0) t.push_back({at(a, b), at(a, b - 1), mu2});
    }
  return t;
}

TEST(MultilevelSolver, TandemQueueProductForm) {
  const int K = 89;
  Solved s = Solve((K + 1) * (K + 1), Tandem(K, 1.0, 1.5, 2.0), CALMORA_MULTILEVEL);
  ASSERT_EQ(s.status, 0) << s.log;
  EXPECT_NE(s.log.find("  levels="), std::string::npos) << s.log;
  const double r1 = 1.0 / 1.5, r2 = 0.5;
  const double norm = (1.0 - std::pow(r1, K + 1)) / (1.0 - r1) * (1.0 - std::pow(r2, K + 1)) / (1.0 - r2);
  int checked = 0;
  for (int a = 0; a <= K; ++a)
    for (int b = 0; b <= K; ++b) {
      const double want = std::pow(r1, a) * std::pow(r2, b) / norm;
      if (want < 1e-10) continue;
      ++checked;
      // the solver holds every state above 1e-12 to a relative balance of 1e-9
      EXPECT_NEAR(s.pi[a * (K + 1) + b], want, (want > 1e-6 ? 1e-10 : 1e-8) * want) << a << "," << b;
    }
  EXPECT_GT(checked, 500);
  EXPECT_NEAR(s.pi[0], 1.0 / 6.0, 1e-12);
}

// Birth-death blocks with different rates (one drifting up, one down),
// switching at rate 1e-6 in every state, and the rejuvenation model of the
// examples on a small grid: every π_i above 1e-12 against a dense solve.
TEST(MultilevelSolver, DecomposableAndRejuvenationChainsMatchDenseSolve) {
  struct Case {
    const char* name;
    int n;
    std::vector<Transition> t;
    double relative;
  };
  std::vector<Case> cases;
  {
    const int N = 200;
    std::vector<Transition> t;
    const double up[] = {1.0, 3.0}, down[] = {2.0, 2.5};
    for (int b = 0; b < 2; ++b)
      for (int i = 0; i < N; ++i) {
        const int s = b * N + i;
        if (i + 1 < N) t.push_back({s, s + 1, up[b]});
        if (i > 0) t.push_back({s, s - 1, down[b]});
        t.push_back({s, (1 - b) * N + i, b == 0 ? 1e-6 : 3e-6});
      }
    cases.push_back({"nearly decomposable", 2 * N, t, 1e-7});
  }
  {
    const int L = 20;
    auto at = [L](int x, int y) { return x * (L + 1) + y; };
    std::vector<Transition> t;
    for (int x = 0; x <= L; ++x)
      for (int y = 0; y <= L; ++y) {
        if (x < L) t.push_back({at(x, y), at(x + 1, y), 1.0});
        if (y < L) t.push_back({at(x, y), at(x, y + 1), 2.0});
        if (y > 0) t.push_back({at(x, y), at(x, y - 1), 0.5 + (x == 0 && y == 1 ? 0.05 : 0.0)});
        if (x + y > 0 && !(x == 0 && y == 1)) t.push_back({at(x, y), 0, 0.05});
      }
    cases.push_back({"rejuvenation", (L + 1) * (L + 1), t, 1e-8});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> want = densechain::SteadyState(densechain::Generator(c.n, c.t));
    Solved s = Solve(c.n, c.t, CALMORA_MULTILEVEL);
    ASSERT_EQ(s.status, 0) << s.log;
    for (int i = 0; i < c.n; ++i) {
      if (want[i] > 1e-12) {
        EXPECT_NEAR(s.pi[i], want[i], c.relative * want[i]) << i;
      }
    }
  }
}

// A birth-death chain with ratio 1/2: π_i = 2^-(i+1) exactly in doubles
// (the normalising 1 − 2^-1000 is 1). By default only the states above 1e-12
// are held to the relative balance; with a smaller floor the states down to
// it come out right relative to their own size as well, and the console
// reports the balance reached.
TEST(MultilevelSolver, SmallProbabilitiesHeldDownToTheFloorAskedFor) {
  const int n = 1000;
  std::vector<Transition> t;
  for (int i = 0; i < n; ++i) {
    if (i + 1 < n) t.push_back({i, i + 1, 1.0});
    if (i > 0) t.push_back({i, i - 1, 2.0});
  }
  for (double smallest : {1e-12, 1e-30}) {
    SCOPED_TRACE(smallest);
    TSparseMatrixBasic<double> Q(1);
    densechain::Fill(Q, n, t);
    TVectorBasic<double> pi(0);
    testing::internal::CaptureStderr();
    const int status = CTMCCalmora(Q, pi, CALMORA_MULTILEVEL, 1, smallest);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << log;
    EXPECT_EQ(log.find("balance=") != std::string::npos, smallest < 1e-12) << log;
    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
      const double want = std::ldexp(1.0, -(i + 1));
      if (want >= smallest) worst = std::max(worst, std::fabs(pi(i) - want) / want);
    }
    EXPECT_LE(worst, 1e-7);
  }
}

// A chain that mixes slowly converges slowly as well: the relative balance
// falls less than the stop's tenth per cycle long before π is right. Such a
// pause is no rounding while the residual is not: a run that stops holds
// every state to the geometric form (it once stopped with states 54 % off).
TEST(MultilevelSolver, SlowlyMixingChainIsNotTakenForRounding) {
  const int n = 40000;
  const double up = 1.0, down = 1.0001;
  std::vector<Transition> t;
  for (int i = 0; i < n; ++i) {
    if (i + 1 < n) t.push_back({i, i + 1, up});
    if (i > 0) t.push_back({i, i - 1, down});
  }
  Solved s = Solve(n, t, CALMORA_MULTILEVEL);
  if (s.status != 0) return;  // reported as not converged: sound as well
  const long double rho = static_cast<long double>(up) / down;
  const long double norm = (1.0L - std::pow(rho, static_cast<long double>(n))) / (1.0L - rho);
  double worst = 0.0;
  for (int i = 0; i < n; ++i) {
    const double want = static_cast<double>(std::pow(rho, static_cast<long double>(i)) / norm);
    worst = std::max(worst, std::fabs(s.pi[i] - want) / want);
  }
  EXPECT_LE(worst, 1e-2);
}

// The kernel on its own: any thread count gives the same bits, and a run
// cut short reports that it did not converge, with its residual.
TEST(MultilevelSolver, ThreadCountsAgreeBitForBitAndShortRunsDoNotConverge) {
  const int K = 59;  // 3600 states, the finest two levels shared out
  const int n = (K + 1) * (K + 1);
  TSparseMatrixBasic<double> Q(1);
  densechain::Fill(Q, n, Tandem(K, 1.0, 1.5, 1.4));
  std::vector<double> exit(n, 0.0);
  const ColumnLines lines = Q.AllLines();
  for (int j = 0; j < n; ++j)
    for (int k = lines.first[j]; k < lines.first[j] + lines.count[j]; ++k) exit[lines.index[k]] += lines.value[k];
  for (int k = 0; k < n; ++k) Q(k, k) = -exit[k];
  const ColumnLines withDiagonal = Q.AllLines();
  GeneratorColumns view{n, withDiagonal.first, withDiagonal.count, withDiagonal.index, withDiagonal.value};
  auto run = [&](int threads, int cycles, MultilevelReport& report) {
    std::vector<double> pi(n, 1.0 / n);
    MultilevelSettings settings;
    settings.threads = threads;
    settings.parallelStates = 200;
    if (cycles > 0) settings.cycleLimit = cycles;
    report = MultilevelSteadyState(view, settings, pi.data());
    return pi;
  };
  MultilevelReport one, report;
  std::vector<double> reference = run(1, 0, one);
  ASSERT_EQ(one.status, kMultilevelConverged);
  EXPECT_LE(one.residual, 1e-10);
  EXPECT_GT(one.levels, 2);
  EXPECT_EQ(GeneratorResidual(view, reference.data(), 1), one.residual);
  for (int threads : {2, 3}) {  // also more threads than cores
    std::vector<double> pi = run(threads, 0, report);
    EXPECT_EQ(report.cycles, one.cycles);
    EXPECT_EQ(std::memcmp(pi.data(), reference.data(), n * sizeof(double)), 0) << threads << " threads";
  }
  run(1, 2, report);
  EXPECT_EQ(report.status, kMultilevelNotConverged);
  EXPECT_EQ(report.cycles, 2);
  EXPECT_GT(report.residual, 1e-10);
}

}  // namespace
