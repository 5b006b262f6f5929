// The two distribution kernels against closed forms, a Monte Carlo estimate
// and each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bernsteindist.h"
#include "cmx.h"
#include "cvec.h"
#include "dist_models.h"
#include "distchoice.h"
#include "distmodel.h"
#include "kestrum.h"
#include "mirelt.h"

namespace {

using namespace dist_test;

TEST(KernelTest, TwoStateClosedForm) {
  // Reward 1 until the jump to an absorbing state of reward 0: the
  // accumulated reward is min(T, t) with T exponential, so for y < 1
  // Pr(reward / t <= y) = 1 - e^(-lambda t y).
  struct Case {
    double lambda, t, y;
  };
  // Both sum the Poisson terms up to the truncation point: within a few 1e-8
  // of the exact value, also at a q·t so small that one jump is all there is.
  const Case cases[] = {{1, 1, 0.5}, {2, 2.5, 0.3}, {0.3, 4, 0.9}, {5, 1, 0.1},
                        {3, 2, 0},   {1, 1, 0.999}, {1e-5, 1, 0.5}, {2e-4, 3, 0.7}};
  for (const Case& c : cases) {
    Prepared m({{{-c.lambda, c.lambda}, {0, 0}}, {1, 0}, {1, 0}});
    double exact = 1.0 - std::exp(-c.lambda * c.t * c.y);
    EXPECT_NEAR(m.kes(c.t, c.y), exact, 3e-8) << "lambda " << c.lambda << " t " << c.t << " y " << c.y;
    EXPECT_NEAR(m.mir(c.t, c.y), exact, 3e-8) << "lambda " << c.lambda << " t " << c.t << " y " << c.y;
  }
}

TEST(KernelTest, ThreeClassChainClosedForm) {
  // 0 (reward 2) -> 1 (reward 1) -> 2 (reward 0, absorbing). Below y = 1 the
  // reward can only stay under y·t after absorption, so it equals 2·T0 + T1:
  // hypoexponential with rates lambda0 / 2 and lambda1.
  const double l0 = 1.5, l1 = 0.7;
  Prepared m({{{-l0, l0, 0}, {0, -l1, l1}, {0, 0, 0}}, {2, 1, 0}, {1, 0, 0}});
  // The same chain with rewards 1, 1, 0: the time to absorption.
  Prepared same({{{-l0, l0, 0}, {0, -l1, l1}, {0, 0, 0}}, {1, 1, 0}, {1, 0, 0}});
  for (double t : {1.0, 3.0}) {
    for (double y : {0.1, 0.45, 0.8}) {
      double exact = hypoexp_cdf(l0 / 2, l1, y * t);
      EXPECT_NEAR(m.kes(t, y), exact, 1e-7) << "t " << t << " y " << y;
      EXPECT_NEAR(m.mir(t, y), exact, 1e-7) << "t " << t << " y " << y;
      double absorbed = hypoexp_cdf(l0, l1, y * t);
      EXPECT_NEAR(same.kes(t, y), absorbed, 1e-7) << "t " << t << " y " << y;
      EXPECT_NEAR(same.mir(t, y), absorbed, 1e-7) << "t " << t << " y " << y;
    }
  }
}

TEST(KernelTest, ThreeStateExampleAgreesWithSimulationAndAcrossKernels) {
  Prepared m(kThreeState);
  const int paths = 100000;
  for (double t : {1.0, 2.5}) {
    for (double y : {0.3, 0.8, 1.4}) {
      double k = m.kes(t, y), r = m.mir(t, y);
      EXPECT_NEAR(k, r, 5e-6) << "t " << t << " y " << y;
      Estimate e = simulate(kThreeState, t, y * t, paths, 12345);
      // Four standard errors: a fixed seed keeps the test deterministic.
      EXPECT_NEAR(k, e.p, 4 * e.se + 1e-4) << "t " << t << " y " << y;
    }
  }
}

TEST(KernelTest, RoundingErrorsAtLargeQtAreDetected) {
  // The recursions cancel terms that grow with q·t. On this ring mirelt stays
  // within its simulation interval up to q·t = 50, while kestrum's result
  // drifts, even to values inside [0, 1]: its error estimate must cover the
  // drift and must flag every result that is off by more than 1e-6.
  Model ring = Ring();
  Prepared m(ring);
  const CsrMatrix& P = m.P;
  for (double y : {1.5, 2.5}) {
    double t = 25;  // q·t = 50
    double ref = m.mir(t, y);
    Estimate e = simulate(ring, t, y * t, 20000, 99);
    EXPECT_NEAR(ref, e.p, 4 * e.se + 1e-4) << "y " << y;
  }
  bool flagged = false;
  for (double t : {5.0, 10.0, 15.0, 20.0, 25.0}) {
    for (double y : {1.5, 2.5}) {
      double roundoff = -1;
      double k = kestrum(P, m.R, m.classes, m.P0, t, y, m.q, &roundoff);
      double drift = std::fabs(k - m.mir(t, y));
      EXPECT_LE(drift, roundoff + 1e-7) << "q·t " << m.q * t << " y " << y;
      if (drift > 1e-6) {
        EXPECT_GT(roundoff, 1e-6) << "q·t " << m.q * t << " y " << y;
      }
      flagged = flagged || roundoff > 1e-6;
    }
  }
  EXPECT_TRUE(flagged);
  double roundoff = -1;
  kestrum(P, m.R, m.classes, m.P0, 2.5, 0.8, m.q, &roundoff);
  EXPECT_LT(roundoff, 1e-12);
}

TEST(KernelTest, MonotoneInTheLevelAndWithinZeroAndOne) {
  Prepared m(kThreeState);
  for (double t : {1.0, 2.5}) {
    double lastk = 0, lastm = 0;
    for (double y = -0.25; y <= 2.25; y += 0.05) {
      double k = m.kes(t, y), r = m.mir(t, y);
      EXPECT_GE(k, lastk - 1e-8) << "t " << t << " y " << y;
      EXPECT_GE(r, lastm - 1e-8) << "t " << t << " y " << y;
      for (double p : {k, r}) {
        EXPECT_GE(p, -1e-8);
        EXPECT_LE(p, 1 + 1e-8);
      }
      lastk = k;
      lastm = r;
    }
    EXPECT_EQ(lastk, 1.0);
    EXPECT_EQ(lastm, 1.0);
  }
}

TEST(KernelTest, LevelsOutsideTheRatesAndDegenerateModels) {
  Prepared m(kThreeState);
  Prepared one_class({{{-1, 1}, {2, -2}}, {3, 3}, {0.4, 0.6}});
  Prepared frozen({{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {2, 1, 0}, {0.5, 0.3, 0.2}});
  Prepared positive({{{-1, 1}, {2, -2}}, {3, 1}, {0.4, 0.6}});
  struct Case {
    const char* what;
    const Prepared& model;
    double y, kes, mir;
  };
  const Case cases[] = {
      {"negative level", m, -0.1, 0, 0},
      {"level at the largest rate", m, 2, 1, 1},
      {"level above the largest rate", m, 7, 1, 1},
      {"single class below its rate", one_class, 2.9, 0, 0},
      {"single class at zero", one_class, 0, 0, 0},
      // Without transitions the reward is R of the start state times t; a
      // state whose rate equals the level counts as at or below it.
      {"no transitions, level between rates", frozen, 1.5, 0.5, 0.5},
      {"no transitions, level at a rate", frozen, 1, 0.5, 0.5},
      {"positive rates, level below all", positive, 0.5, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(c.model.kes(2.0, c.y), c.kes, 1e-12) << c.what;
    EXPECT_NEAR(c.model.mir(2.0, c.y), c.mir, 1e-12) << c.what;
  }
}

TEST(KernelTest, PoissonTruncationPoint) {
  // The Poisson(a) distribution function from log-space weights, independent
  // of the scaled running sum.
  auto cdf = [](double a, int n) {
    double s = 0;
    for (int k = 0; k <= n; k++) s += std::exp(k * std::log(a) - std::lgamma(k + 1.0) - a);
    return s;
  };
  EXPECT_EQ(getN(0, 1e-9), 0);
  for (double a : {0.5, 1.0, 7.3, 50.0, 400.0, 1200.0}) {
    int n = getN(a, 1e-9);
    EXPECT_GE(n, static_cast<int>(std::floor(a)));
    EXPECT_GE(cdf(a, n), 1 - 1e-9 - 1e-12) << a;
    if (n > std::floor(a)) {
      EXPECT_LT(cdf(a, n - 1), 1 - 1e-9 + 1e-12) << a;
    }
  }
}

TEST(KernelTest, HelperFunctions) {
  struct B {
    int n, k;
    double value;
  };
  for (B b : {B{5, 2, 10}, B{10, 0, 1}, B{7, 7, 1}, B{30, 15, 155117520}, B{4, -1, 1}})
    EXPECT_NEAR(binom(b.n, b.k), b.value, 1e-11 * b.value) << b.n << " " << b.k;

  cvec R = make_vec({2, 1, 0, 1});
  cvec classes = make_vec({2, 1, 0});
  EXPECT_EQ(itsclass(3, R, classes), 1);
  EXPECT_EQ(itsclass(2, R, classes), 2);
  cvec partial = make_vec({2, 1});
  EXPECT_EQ(itsclass(2, R, partial), 2);  // no class: the class count
  EXPECT_EQ(ieqcs(1, 3, R, classes), 1);
  EXPECT_EQ(ieqcs(0, 3, R, classes), 0);
  EXPECT_EQ(omega(0, 2, R, classes), 2.0);
}

TEST(KernelTest, NextalphaIsTheProbabilityOfStayingInTheClass) {
  // States 0 and 1 share a class; from 0 the chain stays in {0, 1} with
  // probability 0.5 + 0.25 per jump, from 1 with 0.4.
  Rows Prows = {{0.5, 0.25, 0.25}, {0.4, 0, 0.6}, {0.1, 0.1, 0.8}};
  cmx P;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) P.setelem(i, j, Prows[i][j]);
  CsrMatrix nz;
  cmxtocsr(P, nz);
  cvec R = make_vec({1, 1, 0});
  cvec alpha = make_vec({1, 1, 1}), dense(3), sparse(3);
  nextalpha(alpha, P, R, dense);
  nextalpha(alpha, nz, R, sparse);
  cvec two(3);
  nextalpha(dense, nz, R, two);
  const double once[] = {0.75, 0.4, 0.8};
  const double twice[] = {0.5 * 0.75 + 0.25 * 0.4, 0.4 * 0.75, 0.8 * 0.8};
  for (int i = 0; i < 3; i++) {
    EXPECT_DOUBLE_EQ(dense[i], once[i]);
    EXPECT_DOUBLE_EQ(sparse[i], once[i]);
    EXPECT_DOUBLE_EQ(two[i], twice[i]);
  }
}

}  // namespace

namespace {

TEST(KernelTest, TruncationPointRefusesWhatNoIntHolds) {
  for (double a : {double(INFINITY), double(NAN), -1.0, 2147483648.0, 1e300}) EXPECT_EQ(getN(a, 1e-9), -1) << a;
  Prepared m(kThreeState);
  // q = 3: q·t = 3e300 has no truncation point; the kernels say so by NaN.
  EXPECT_TRUE(std::isnan(m.kes(1e300, 0.8)));
  EXPECT_TRUE(std::isnan(m.mir(1e300, 0.8)));
}

// A level typed as the decimal product of t and a rate is that rate, also
// where the binary level / t falls just short of it (3.3 / 1.1 < 3).
TEST(KernelTest, LevelsAtTTimesARateArePlacedOnTheRate) {
  const double times[] = {1.1, 0.3, 0.7, 2.2, 1e-3, 3.7, 10.1, 0.1, 6.02};
  const double rates[] = {3, 1, 0.1, 0.3, 7, 2.5, 0.7, 1.1};
  cvec classes = make_vec({7, 3, 2.5, 1.1, 1, 0.7, 0.3, 0.1});
  int short_of_rate = 0;
  for (double t : times) {
    for (double rate : rates) {
      char typed[64];
      std::snprintf(typed, sizeof typed, "%.12g", rate * t);  // the decimal product
      double level = std::atof(typed);
      short_of_rate += level / t < rate;
      EXPECT_EQ(placelevel(level, t, false, classes), rate) << "t " << t << " level " << typed;
      EXPECT_EQ(placelevel(rate, t, true, classes), rate);
      // A level that differs from t·rate by more than rounding keeps its value.
      double off = level * (1 + 1e-12);
      EXPECT_EQ(placelevel(off, t, false, classes), off / t) << "t " << t << " level " << typed;
    }
  }
  EXPECT_GT(short_of_rate, 0);  // the table holds cases that need the placing
  EXPECT_EQ(placelevel(0.5, 2, false, classes), 0.25);
  // Where rate·t overflows, no finite level is on a rate: the level stays.
  EXPECT_EQ(placelevel(3.0, 1e308, false, classes), 3.0 / 1e308);
}

// Where the choice trusts a kernel (growth just below the limit) its value
// agrees with the stable recursion to the truncation tolerance; on the other
// side the stable recursion alone is used.
TEST(KernelTest, KernelsAreAccurateUpToTheBoundaryOfTheChoice) {
  Model ring = Ring();
  Model bd3{Rows(6, std::vector<double>(6, 0.0)), {0, 1, 1, 2, 2, 2}, {1, 0, 0, 0, 0, 0}};
  for (int i = 0; i < 6; i++) {
    if (i + 1 < 6) bd3.Q[i][i + 1] = 0.8;
    if (i > 0) bd3.Q[i][i - 1] = 1.0;
    bd3.Q[i][i] = -(i + 1 < 6 ? 0.8 : 0) - (i > 0 ? 1.0 : 0);
  }
  struct Case {
    const char* what;
    const Model& model;
  };
  const Case cases[] = {{"three-state", kThreeState}, {"ring", ring}, {"birth-death", bd3}};
  struct Kernel {
    const char* name;
    distgrowth growth;
    bool mirelt;
  };
  const Kernel kernels[] = {{"kestrum", kestrumgrowth, false}, {"mirelt", mireltgrowth, true}};
  for (const Case& c : cases) {
    Prepared m(c.model);
    const CsrMatrix& P = m.P;
    double lo = m.classes[m.classes.n - 1], hi = m.classes[0];
    for (const Kernel& k : kernels) {
      for (double f : {0.1, 0.3, 0.55, 0.8, 0.95}) {
        double y = lo + f * (hi - lo);
        // The boundary q·t by bisection on the growth.
        double a = 0, b = 1e4;
        for (int it = 0; it < 100; it++) {
          double mid = (a + b) / 2;
          (k.growth(m.classes, mid, y) > kMaxGrowth ? b : a) = mid;
        }
        ASSERT_GT(a, 0.0);
        EXPECT_GT(k.growth(m.classes, 1.01 * a, y), kMaxGrowth);
        double t = 0.99 * a / m.q;
        double roundoff = 0;
        double p = k.mirelt ? mirelt(P, m.R, m.classes, m.P0, t, y, m.q, &roundoff)
                            : kestrum(P, m.R, m.classes, m.P0, t, y, m.q, &roundoff);
        double ref = bernsteindist(P, m.R, m.classes, m.P0, t, y, m.q);
        EXPECT_NEAR(p, ref, 2e-9) << k.name << " " << c.what << " y " << y << " q·t " << 0.99 * a;
        // A value the choice keeps is as accurate, relative to F and to 1 - F,
        // as the stable recursion's.
        double err = kernelerror(roundoff, k.growth(m.classes, 0.99 * a, y));
        if (kernelresultsound(p, err)) {
          EXPECT_LE(std::fabs(p - ref), 1e-10 * std::fmin(ref, 1 - ref))
              << k.name << " " << c.what << " y " << y << " p " << p << " roundoff " << roundoff;
        }
      }
    }
  }
}

}  // namespace

namespace {

// Random sparse models: where both recursions are trusted, kestrum and
// mirelt (two different algorithms) agree to 1e-9, and so does the stable
// recursion.
TEST(KernelTest, KernelsAgreeOnRandomSparseModelsWhereTrusted) {
  std::mt19937 rng(2024);
  const double rates[] = {0, 0.5, 1.25, 2, 3};
  int compared = 0;
  for (int model = 0; model < 6; model++) {
    const int N = 40;
    std::uniform_int_distribution<int> target(0, N - 1), rate(0, 4);
    std::uniform_real_distribution<double> speed(0.2, 2.0);
    std::vector<Triplet> t;
    cvec R(N), P0(N), classes;
    for (int i = 0; i < N; i++) {
      for (int k = 0; k < 3; k++) {
        int j = target(rng);
        if (j != i) t.push_back({i, j, speed(rng)});
      }
      R[i] = rates[rate(rng)];
    }
    P0[target(rng)] = 0.7;
    P0[target(rng)] += 0.3;
    CsrMatrix P;
    CsrFromTriplets(N, t, P);
    CsrSetGeneratorDiagonal(P);
    double q = preproc(P, R, classes);
    double lo = classes[classes.n - 1], hi = classes[0];
    for (double lambda : {0.5, 2.0, 4.0}) {
      double time = lambda / q;
      for (double f : {0.05, 0.2, 0.5, 0.8, 0.97}) {
        double y = lo + f * (hi - lo);
        if (kestrumgrowth(classes, lambda, y) > kMaxGrowth || mireltgrowth(classes, lambda, y) > kMaxGrowth)
          continue;
        double k = kestrum(P, R, classes, P0, time, y, q), m = mirelt(P, R, classes, P0, time, y, q);
        double b = bernsteindist(P, R, classes, P0, time, y, q);
        EXPECT_NEAR(k, m, 1e-9) << "model " << model << " q·t " << lambda << " y " << y;
        EXPECT_NEAR(k, b, 1e-9) << "model " << model << " q·t " << lambda << " y " << y;
        compared++;
      }
    }
  }
  EXPECT_GT(compared, 40);
}

// A birth–death chain of 60 states with reward = index, started in state 2:
// at small q·t the first G jumps reach a few states and rates. Dropping the
// rest must leave every evaluation's value as on the whole chain.
TEST(KernelTest, StatesBeyondTheTruncationPointLeaveTheValuesUnchanged) {
  const int N = 60;
  std::vector<Triplet> t;
  cvec R(N), P0(N);
  for (int i = 0; i < N; i++) {
    if (i + 1 < N) t.push_back({i, i + 1, 1.0});
    if (i > 0) t.push_back({i, i - 1, 1.5});
    R[i] = i;
  }
  P0[2] = 1.0;
  CsrMatrix P;
  CsrFromTriplets(N, t, P);
  CsrSetGeneratorDiagonal(P);
  cvec classes;
  double q = preproc(P, R, classes);
  for (double lambda : {1.0, 4.5, 10.0}) {
    int G = getN(lambda, 1e-9);
    CsrMatrix Pk = P;
    cvec Rk = R, P0k = P0, ck = classes;
    int kept = keepreachable(Pk, Rk, P0k, ck, G);
    EXPECT_EQ(kept, std::min(N, 3 + G)) << lambda;  // states 0 … 2 + G
    EXPECT_EQ(ck.n, kept);
    double time = lambda / q;
    for (double y : {0.5, 1.5, 2.0, 3.25, 6.0}) {
      std::string what = "q·t " + std::to_string(lambda) + " y " + std::to_string(y);
      EXPECT_NEAR(bernsteindist(Pk, Rk, ck, P0k, time, y, q), bernsteindist(P, R, classes, P0, time, y, q),
                  1e-13) << what;
      if (kestrumgrowth(classes, lambda, y) <= kMaxGrowth) {
        EXPECT_NEAR(kestrum(Pk, Rk, ck, P0k, time, y, q), kestrum(P, R, classes, P0, time, y, q), 1e-11)
            << what;
      }
      if (mireltgrowth(classes, lambda, y) <= kMaxGrowth) {
        EXPECT_NEAR(mirelt(Pk, Rk, ck, P0k, time, y, q), mirelt(P, R, classes, P0, time, y, q), 1e-11)
            << what;
      }
    }
  }
}

}  // namespace
