// Bounds from moments: the dense determinant, the moment helpers, and the
// bounds for distributions whose distribution function is known.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gaugent.h"

namespace {

// ---------------------------------------------------------------- TMatrix

TMatrix<double> Make(int rows, int cols, const std::vector<double>& rowwise) {
  TMatrix<double> A(rows, cols);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++) A(i, j) = rowwise[i * cols + j];
  return A;
}

struct DetCase {
  const char* label;
  int n;
  std::vector<double> rowwise;
  double det;  // computed by hand (cofactor expansion)
};

TEST(TMatrixDet, HandComputedDeterminants) {
  const std::vector<DetCase> cases = {
      {"1x1", 1, {5}, 5},
      {"1x1 zero", 1, {0}, 0},
      {"2x2 needs a swap", 2, {0, 1, 1, 0}, -1},
      {"2x2 larger second row", 2, {1, 2, 3, 4}, -2},
      {"3x3 tridiagonal", 3, {2, -1, 0, -1, 2, -1, 0, -1, 2}, 4},
      // the pivot of column 1 vanishes after elimination unless rows swap
      {"3x3 zero pivot after update", 3, {1, 1, 0, 1, 1, 1, 0, 1, 1}, -1},
      {"3x3 general", 3, {2, 0, 1, 1, 3, 2, 1, 1, 2}, 6},
      {"4x4 cyclic permutation", 4, {0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0}, -1},
      {"4x4 Hilbert", 4, {1, 1. / 2, 1. / 3, 1. / 4, 1. / 2, 1. / 3, 1. / 4, 1. / 5,
                          1. / 3, 1. / 4, 1. / 5, 1. / 6, 1. / 4, 1. / 5, 1. / 6, 1. / 7},
       1.0 / 6048000.0},
      {"zero column", 2, {1, 0, 2, 0}, 0},
      {"equal rows", 3, {1, 2, 3, 1, 2, 3, 4, 5, 7}, 0},
      {"rank two", 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0},
  };
  for (const DetCase& c : cases) {
    TMatrix<double> A = Make(c.n, c.n, c.rowwise);
    double tol = 1e-13 * (std::fabs(c.det) > 0 ? std::fabs(c.det) : 100.0);
    EXPECT_NEAR(A.Det(), c.det, tol) << c.label;
    for (int i = 0; i < c.n; i++)  // Det works on a copy
      for (int j = 0; j < c.n; j++) EXPECT_EQ(A(i, j), c.rowwise[i * c.n + j]) << c.label;
  }
}

TEST(TMatrixDet, NonSquareIsZeroAndOutsideIndicesReachTheDummy) {
  TMatrix<double> A = Make(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(A.Det(), 0.0);
  A(2, 0) = 42.0;
  A(-1, 1) = 42.0;
  A(0, 3) = 42.0;
  EXPECT_EQ(A(2, 0), 0.0);
  EXPECT_EQ(A(0, 3), 0.0);
  EXPECT_EQ(A(1, 2), 6.0);
  EXPECT_EQ(A.data[1 + 2 * 2], 6.0);  // stored column by column
}

TEST(TMatrixDeathTest, NonPositiveSizeEndsTheProgram) {
  EXPECT_EXIT(TMatrix<double>(0, 3), ::testing::ExitedWithCode(255), "Invalid size of matrix\n");
  EXPECT_EXIT(TMatrix<double>(2, -1), ::testing::ExitedWithCode(255), "Invalid size of matrix");
}

// ---------------------------------------------------------------- helpers

TEST(GaugentHelpers, FactorialAndBinomial) {
  EXPECT_EQ(Factorial(-3), 1.0);
  EXPECT_EQ(Factorial(0), 1.0);
  EXPECT_EQ(Factorial(5), 120.0);
  EXPECT_EQ(Factorial(20), 2432902008176640000.0);
  EXPECT_EQ(Binomial(10, 3), 120.0);
  EXPECT_EQ(Binomial(16, 8), 12870.0);
}

TEST(GaugentHelpers, MoveMomentsOfTheUniformDistribution) {
  const double u[] = {1, 1. / 2, 1. / 3, 1. / 4, 1. / 5};
  double out[5];
  MoveMoments(5, u, out, 1.0, -0.5);  // X - 1/2, uniform on [-1/2, 1/2]
  const double centred[] = {1, 0, 1. / 12, 0, 1. / 80};
  for (int i = 0; i < 5; i++) EXPECT_NEAR(out[i], centred[i], 1e-15) << i;
  MoveMoments(5, u, out, 2.0, -1.0);  // 2X - 1, uniform on [-1, 1]
  const double wide[] = {1, 0, 1. / 3, 0, 1. / 5};
  for (int i = 0; i < 5; i++) EXPECT_NEAR(out[i], wide[i], 1e-15) << i;
}

TEST(GaugentHelpers, VandermondeRecoversWeights) {
  const double x[] = {-1.0, 2.0, 3.0};
  const double w[] = {0.2, 0.3, 0.5};
  double q[3], got[3];
  for (int j = 0; j < 3; j++)
    q[j] = w[0] * std::pow(x[0], j) + w[1] * std::pow(x[1], j) + w[2] * std::pow(x[2], j);
  Vandermonde(3, x, got, q);
  for (int i = 0; i < 3; i++) EXPECT_NEAR(got[i], w[i], 1e-14) << i;
  Vandermonde(1, x, got, q);
  EXPECT_EQ(got[0], q[0]);
  const double twice[] = {1.0, 1.0};
  Vandermonde(2, twice, got, q);
  EXPECT_EQ(got[0], -1.0);
  EXPECT_EQ(got[1], -1.0);
}

TEST(GaugentHelpers, MomentChecksAndLargestMassOfTheCentredUniform) {
  const double mu[] = {1, 0, 1. / 12, 0, 1. / 80};
  EXPECT_EQ(CheckMoments1(5, mu), 0);
  EXPECT_EQ(CheckMoments1(4, mu), 1);
  // hand computation: det H3 = 1/2160, det [[1/12, 0], [0, 1/80]] = 1/960
  EXPECT_NEAR(Mass1(5, mu), 4.0 / 9.0, 1e-14);
  EXPECT_NEAR(Mass1(3, mu), 1.0, 1e-14);
  EXPECT_EQ(Mass1(4, mu), 2.0);
  const double two_points[] = {1, 0, 1, 0, 1};  // +-1 with weights 1/2
  EXPECT_EQ(CheckMoments1(5, two_points), 1);
  // three atoms seen from a point between them: H_4 is singular, but its
  // determinant comes out as rounding noise of either sign
  double atoms[7];
  for (int i = 0; i < 7; i++)
    atoms[i] = 0.3 * std::pow(-0.1, i) + 0.5 * std::pow(0.2, i) + 0.2 * std::pow(0.6, i);
  EXPECT_EQ(CheckMoments1(5, atoms), 0);
  EXPECT_EQ(CheckMoments1(7, atoms), 1);
  const double no_variance[] = {1, 0, 0};
  EXPECT_EQ(Mass1(3, no_variance), 2.0);
}

TEST(GaugentHelpers, DiscreteConstructionRecoversPointsAndWeights) {
  // residual of the centred uniform after the mass 4/9 at 0: +-sqrt(3/20), 5/18 each
  const double residual[] = {5. / 9, 0, 1. / 12, 0};
  double z[2], w[2];
  ASSERT_EQ(DiscreteConstruction(5, residual, z, w), 0);
  double r = std::sqrt(3.0 / 20.0);
  EXPECT_NEAR(std::fmin(z[0], z[1]), -r, 1e-13);
  EXPECT_NEAR(std::fmax(z[0], z[1]), r, 1e-13);
  EXPECT_NEAR(w[0], 5.0 / 18.0, 1e-13);
  EXPECT_NEAR(w[1], 5.0 / 18.0, 1e-13);
  // 1/4 at 1 and 3/4 at 3
  const double pts[] = {1.0, 0.25 + 0.75 * 3, 0.25 + 0.75 * 9, 0.25 + 0.75 * 27};
  ASSERT_EQ(DiscreteConstruction(5, pts, z, w), 0);
  int at1 = (std::fabs(z[0] - 1.0) < std::fabs(z[1] - 1.0)) ? 0 : 1;
  EXPECT_NEAR(z[at1], 1.0, 1e-12);
  EXPECT_NEAR(z[1 - at1], 3.0, 1e-12);
  EXPECT_NEAR(w[at1], 0.25, 1e-12);
  EXPECT_NEAR(w[1 - at1], 0.75, 1e-12);
  // one point exactly at the origin (a monomial for the root finder)
  const double origin[] = {0.5, 0.0};
  ASSERT_EQ(DiscreteConstruction(3, origin, z, w), 0);
  EXPECT_EQ(z[0], 0.0);
  EXPECT_EQ(w[0], 0.5);
}

TEST(GaugentHelpers, DiscreteConstructionReportsAPolynomialWithoutLeadingTerm) {
  // +-1 with weights 1/2 has no orthogonal polynomial of degree 3: its
  // leading coefficient, a singular 3 x 3 Hankel determinant, is exactly 0
  const double mu[] = {1, 0, 1, 0, 1, 0, 1};
  double z[3] = {9, 9, 9}, w[3] = {9, 9, 9};
  EXPECT_EQ(DiscreteConstruction(7, mu, z, w), -1);
  EXPECT_EQ(w[0], 9.0);
}

// ---------------------------------------------------------------- Gaugent

struct BoundValues {
  double le, lt, ge, gt;
};

BoundValues Bounds(const std::vector<double>& M, double x, double a, double b) {
  BoundValues r;
  Gaugent(static_cast<int>(M.size()), M.data(), x, a, b, r.le, r.lt, r.ge, r.gt);
  return r;
}

std::vector<double> UniformMoments(int n) {
  std::vector<double> m;
  for (int i = 0; i < n; i++) m.push_back(1.0 / (i + 1));
  return m;
}

TEST(GaugentBounds, TrivialAndOutOfSupportCases) {
  struct Case {
    const char* label;
    std::vector<double> M;
    double x;
    BoundValues expect;
  };
  const std::vector<Case> cases = {
      {"only m0", {1.0}, 0.5, {1, 0, 1, 0}},
      {"m0 not 1", {0.9, 0.5, 0.3}, 0.5, {1, 0, 1, 0}},
      {"two moments", {1.0, 0.5}, 0.5, {1, 0, 1, 0}},
      {"below a", {1.0, 0.5, 0.3}, -0.1, {0, 0, 1, 1}},
      {"above b", {1.0, 0.5, 0.3}, 1.1, {1, 1, 0, 0}},
      {"largest mass 1 at the mean", {1.0, 0.5, 0.5}, 0.5, {1, 0, 1, 0}},
      {"not positive definite", {1.0, 0.5, 0.2}, 0.5, {1, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    BoundValues r = Bounds(c.M, c.x, 0.0, 1.0);
    EXPECT_EQ(r.le, c.expect.le) << c.label;
    EXPECT_EQ(r.lt, c.expect.lt) << c.label;
    EXPECT_EQ(r.ge, c.expect.ge) << c.label;
    EXPECT_EQ(r.gt, c.expect.gt) << c.label;
  }
}

TEST(GaugentBounds, UniformFiveMomentsMatchTheHandComputation) {
  // mass 4/9 at 1/2 and 5/18 at 1/2 +- sqrt(3/20)
  BoundValues r = Bounds(UniformMoments(5), 0.5, 0.0, 1.0);
  EXPECT_NEAR(r.le, 13.0 / 18.0, 1e-12);
  EXPECT_NEAR(r.lt, 5.0 / 18.0, 1e-12);
  EXPECT_NEAR(r.ge, r.le, 1e-12);
  EXPECT_NEAR(r.gt, r.lt, 1e-12);
  EXPECT_NEAR(r.le + r.gt, 1.0, 1e-12);
  r = Bounds(UniformMoments(5), 0.1, 0.0, 1.0);
  EXPECT_EQ(r.lt, 0.0);
  EXPECT_EQ(r.ge, 1.0);
  EXPECT_GE(r.le, 0.1);
  EXPECT_LT(r.le, 1.0);
  EXPECT_NEAR(r.gt, 1.0 - r.le, 1e-12);
}

TEST(GaugentBounds, MomentsBeyondTwentyOneAreIgnored) {
  std::vector<double> M = UniformMoments(21);
  BoundValues r21 = Bounds(M, 0.3, 0.0, 1.0);
  M.push_back(1e9);
  M.push_back(-5.0);
  BoundValues r23 = Bounds(M, 0.3, 0.0, 1.0);
  EXPECT_EQ(r21.le, r23.le);
  EXPECT_EQ(r21.lt, r23.lt);
  EXPECT_EQ(r21.ge, r23.ge);
  EXPECT_EQ(r21.gt, r23.gt);
}

// Orthonormal shifted Legendre polynomials on [0, 1] by their recurrence.
std::vector<double> Legendre(int d, double t) {
  std::vector<double> P(d + 1);
  double y = 2.0 * t - 1.0, pm = 1.0, p = y;
  P[0] = 1.0;
  if (d >= 1) P[1] = std::sqrt(3.0) * y;
  for (int j = 2; j <= d; j++) {
    double pn = ((2.0 * j - 1.0) * y * p - (j - 1.0) * pm) / j;
    pm = p;
    p = pn;
    P[j] = std::sqrt(2.0 * j + 1.0) * p;
  }
  return P;
}

double Christoffel(int d, double t) {
  double s = 0.0;
  for (double v : Legendre(d, t)) s += v * v;
  return 1.0 / s;
}

double Kernel(int d, double x, double t) {
  std::vector<double> px = Legendre(d, x), pt = Legendre(d, t);
  double s = 0.0;
  for (int j = 0; j <= d; j++) s += px[j] * pt[j];
  return s;
}

// For the uniform distribution the representation with a node at x is the
// quadrature whose other nodes are the zeros of the Christoffel-Darboux
// kernel K_d(x, .) and whose weights are the Christoffel numbers: found
// here by bisection, independently of the moment matrices.
BoundValues UniformBoundsByKernel(int d, double x) {
  BoundValues r{Christoffel(d, x), 0.0, Christoffel(d, x), 0.0};
  const double lo = -3.0, hi = 4.0, step = 1e-3;
  for (double t = lo; t < hi; t += step) {
    double f0 = Kernel(d, x, t), f1 = Kernel(d, x, t + step);
    if (f0 * f1 > 0.0) continue;
    double a = t, b = t + step;
    for (int it = 0; it < 60; it++) {
      double c = 0.5 * (a + b);
      if (Kernel(d, x, a) * Kernel(d, x, c) <= 0.0) b = c; else a = c;
    }
    double node = 0.5 * (a + b), w = Christoffel(d, node);
    if (node < x) r.lt += w, r.le += w;
    if (node > x) r.gt += w, r.ge += w;
  }
  return r;
}

TEST(GaugentBounds, UniformAgreesWithTheQuadratureThroughX) {
  for (int n : {3, 5, 7, 9, 11}) {
    for (double x : {0.1, 0.25, 0.5, 0.62, 0.9}) {
      BoundValues got = Bounds(UniformMoments(n), x, 0.0, 1.0);
      BoundValues want = UniformBoundsByKernel((n - 1) / 2, x);
      std::string label = "n=" + std::to_string(n) + " x=" + std::to_string(x);
      EXPECT_NEAR(got.le, std::fmin(1.0, want.le), 1e-7) << label;
      EXPECT_NEAR(got.lt, want.lt, 1e-7) << label;
      EXPECT_NEAR(got.ge, std::fmin(1.0, want.ge), 1e-7) << label;
      EXPECT_NEAR(got.gt, want.gt, 1e-7) << label;
    }
  }
}

struct KnownDistribution {
  const char* label;
  std::vector<double> moments;          // 17 moments
  std::function<double(double)> F;      // Pr(X <= x)
  std::function<double(double)> Fminus; // Pr(X < x)
  std::vector<double> points;
  double max_gap;  // largest le - lt expected with 17 moments
};

std::vector<double> BetaMoments(double alpha, double beta, int n) {
  std::vector<double> m{1.0};
  for (int i = 1; i < n; i++) m.push_back(m.back() * (alpha + i - 1) / (alpha + beta + i - 1));
  return m;
}

// E[X^i] of the exponential distribution with rate lambda truncated to
// [0, 1], by the series of int_0^1 x^i e^(-lambda x) dx.
std::vector<double> TruncatedExponentialMoments(double lambda, int n) {
  std::vector<double> m;
  double norm = (1.0 - std::exp(-lambda)) / lambda;
  for (int i = 0; i < n; i++) {
    double sum = 0.0, term = 1.0;  // term = (-lambda)^j / j!
    for (int j = 0; j < 80; j++) {
      sum += term / (i + j + 1);
      term *= -lambda / (j + 1);
    }
    m.push_back(sum / norm);
  }
  m[0] = 1.0;
  return m;
}

KnownDistribution Atoms(const char* label, const std::vector<double>& atoms,
                        const std::vector<double>& mass, std::vector<double> points) {
  std::vector<double> m;
  for (int i = 0; i < 17; i++) {
    double s = 0.0;
    for (std::size_t a = 0; a < atoms.size(); a++) s += mass[a] * std::pow(atoms[a], i);
    m.push_back(s);
  }
  m[0] = 1.0;
  auto below = [=](double x, bool strict) {
    double s = 0.0;
    for (std::size_t a = 0; a < atoms.size(); a++)
      if (strict ? atoms[a] < x : atoms[a] <= x) s += mass[a];
    return s;
  };
  return {label, m, [=](double x) { return below(x, false); },
          [=](double x) { return below(x, true); }, points, 1.0};
}

// Smooth distributions on a grid; discrete ones at and between their atoms.
// Beyond 2 * atoms - 1 moments the moment matrices of a discrete distribution
// are singular and give no bound, so its bounds need not become tight.
std::vector<KnownDistribution> Distributions() {
  auto uniform = [](double x) { return std::fmin(1.0, std::fmax(0.0, x)); };
  auto beta23 = [](double x) { return 6 * x * x - 8 * x * x * x + 3 * x * x * x * x; };
  auto texp = [](double x) { return (1.0 - std::exp(-2.0 * x)) / (1.0 - std::exp(-2.0)); };
  const std::vector<double> grid = {0.05, 0.2, 0.35, 0.5, 0.65, 0.8, 0.95};
  return {
      {"uniform", UniformMoments(17), uniform, uniform, grid, 0.6},
      {"beta(2,3)", BetaMoments(2.0, 3.0, 17), beta23, beta23, grid, 0.6},
      {"truncated exponential", TruncatedExponentialMoments(2.0, 17), texp, texp, grid, 0.6},
      Atoms("three atoms", {0.2, 0.5, 0.9}, {0.3, 0.5, 0.2}, {0.1, 0.2, 0.3, 0.5, 0.7, 0.9, 0.95}),
      Atoms("two atoms", {0.25, 0.75}, {0.4, 0.6}, {0.1, 0.25, 0.5, 0.75, 0.9}),
      Atoms("five atoms", {0.1, 0.3, 0.5, 0.7, 0.9}, {0.1, 0.15, 0.2, 0.25, 0.3},
            {0.1, 0.2, 0.3, 0.45, 0.5, 0.7, 0.8, 0.9}),
  };
}

// Rounding in the moment matrices of 17 moments costs a few digits.
const double kTruthTol = 1e-7;

TEST(GaugentBounds, BoundsContainTheTruthAndTightenWithMoreMoments) {
  for (const KnownDistribution& dist : Distributions()) {
    for (double x : dist.points) {
      BoundValues prev{1.0, 0.0, 1.0, 0.0};
      for (int n = 3; n <= 17; n++) {
        std::vector<double> M(dist.moments.begin(), dist.moments.begin() + n);
        BoundValues r = Bounds(M, x, 0.0, 1.0);
        std::string label = std::string(dist.label) + " x=" + std::to_string(x) +
                            " n=" + std::to_string(n);
        EXPECT_GE(r.le, dist.F(x) - kTruthTol) << label;
        EXPECT_LE(r.lt, dist.Fminus(x) + kTruthTol) << label;
        EXPECT_GE(r.ge, 1.0 - dist.Fminus(x) - kTruthTol) << label;
        EXPECT_LE(r.gt, 1.0 - dist.F(x) + kTruthTol) << label;
        EXPECT_LE(r.le, prev.le) << label;
        EXPECT_GE(r.lt, prev.lt) << label;
        EXPECT_LE(r.ge, prev.ge) << label;
        EXPECT_GE(r.gt, prev.gt) << label;
        prev = r;
      }
      // the bounds say something: with 17 moments the gap is well below 1
      EXPECT_LE(prev.le - prev.lt, dist.max_gap) << dist.label << " x=" << x;
    }
  }
}

TEST(GaugentBounds, DiscreteDistributionAtAnAtomIsExactWithFiveMoments) {
  // three atoms and the point x = 0.5 itself: the representation is unique
  std::vector<double> M;
  for (int i = 0; i < 5; i++)
    M.push_back(0.3 * std::pow(0.2, i) + 0.5 * std::pow(0.5, i) + 0.2 * std::pow(0.9, i));
  M[0] = 1.0;
  BoundValues r = Bounds(M, 0.5, 0.0, 1.0);
  EXPECT_NEAR(r.le, 0.8, 1e-9);
  EXPECT_NEAR(r.lt, 0.3, 1e-9);
  EXPECT_NEAR(r.ge, 0.7, 1e-9);
  EXPECT_NEAR(r.gt, 0.2, 1e-9);
}

}  // namespace
