// Steady-state solver: both variants against a direct dense solve.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ctmccalmora.h"
#include "densechain.h"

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

const CalmoraVariant kVariants[] = {CALMORA_RELAXATION, CALMORA_POWER};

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
      SCOPED_TRACE(std::string(c.name) + (v == CALMORA_POWER ? " power" : " relaxation"));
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
    SCOPED_TRACE(v == CALMORA_POWER ? "power" : "relaxation");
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

}  // namespace
