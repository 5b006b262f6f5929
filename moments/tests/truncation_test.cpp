// The truncation point against tails computed independently, term by term.
#include <gtest/gtest.h>

#include <cmath>

#include "poisson.h"
#include "poissonref.h"
#include "truncation.h"

namespace {

long double Bound(double lambda, double d, int n, long long G, bool scaled) {
  long double A = scaled ? std::pow(static_cast<long double>(lambda), n + 1) *
                               std::pow(static_cast<long double>(d), n)
                         : 1.0L;
  return A * poissonref::Tail(lambda, G - n - 1);
}

struct Case {
  double lambda, d;
  int n;
  bool scaled;
};

class TruncationTable : public ::testing::TestWithParam<Case> {};

// G is the smallest value from n+1 on whose exact bound is at most eps.
TEST_P(TruncationTable, SmallestPointWhoseExactBoundHolds) {
  const Case c = GetParam();
  const double eps = 1e-10;
  int G = TruncationPoint(c.lambda, c.d, c.n, eps, c.scaled);
  ASSERT_GE(G, c.n + 1);
  EXPECT_LE(Bound(c.lambda, c.d, c.n, G, c.scaled), eps * (1 + 1e-9));
  if (G > c.n + 1) {
    EXPECT_GT(Bound(c.lambda, c.d, c.n, G - 1, c.scaled), eps * (1 - 1e-9));
  }
}

INSTANTIATE_TEST_SUITE_P(
    LambdaFromTenthTo1e5, TruncationTable,
    ::testing::Values(Case{0.1, 1, 4, true}, Case{0.2, 0.5, 0, true}, Case{1, 1, 4, true},
                      Case{2.5, 3, 2, true}, Case{10, 1, 4, true}, Case{300, 1, 4, true},
                      Case{600, 0.2, 3, true}, Case{1000, 1, 1, false}, Case{1e4, 1, 4, true},
                      Case{1e5, 1, 4, true}, Case{1e5, 1, 4, false}, Case{2e5, 1, 2, false}));

TEST(Truncation, ModerateLambdaIsNotInflatedByRoundingNoise) {
  // At q·t = 300 with four moments the exact tail is met near 492, far below
  // the 900 steps a floored tail would ask for.
  int G = TruncationPoint(300, 1, 4, 1e-10);
  EXPECT_GT(G, 450);
  EXPECT_LT(G, 520);
}

TEST(Truncation, NoCapForHugeLambda) {
  double lambda = 2e5;
  int G = TruncationPoint(lambda, 1, 4, 1e-10, false);
  EXPECT_GT(G, lambda + 3 * std::sqrt(lambda));
  EXPECT_LT(G, lambda + 12 * std::sqrt(lambda));
}

TEST(Truncation, DegenerateInputs) {
  EXPECT_EQ(TruncationPoint(0.0, 1, 4, 1e-10), 5);         // no events at all
  EXPECT_EQ(TruncationPoint(5.0, 0.0, 3, 1e-10), 4);       // no reward: bound is 0
  EXPECT_EQ(TruncationPoint(50, 1, 2, 1e-10, false),       // unscaled search ignores d
            TruncationPoint(50, 7, 2, 1e-10, false));
}

TEST(PoissonWeights, AgreeWithClosedForms) {
  EXPECT_DOUBLE_EQ(PoissonWeight(2.0, 0), std::exp(-2.0));
  EXPECT_NEAR(PoissonWeight(2.0, 3), std::exp(-2.0) * 8 / 6, 1e-15);
  EXPECT_DOUBLE_EQ(PoissonWeight(0.0, 0), 1.0);
}

}  // namespace
