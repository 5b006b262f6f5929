// The recursion without cancellation against closed forms, against the two
// kernels where they are well conditioned, and against simulation where they
// are not.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cmx.h"
#include "distmodel.h"
#include "cvec.h"
#include "dist_models.h"
#include "kestrum.h"
#include "mirelt.h"
#include "bernsteindist.h"

namespace {

using namespace dist_test;

TEST(StableTest, TwoStateClosedForm) {
  // Reward 1 until the jump to an absorbing state of reward 0: the reward is
  // min(T, t) with T exponential, so for y < 1 Pr(reward / t <= y) =
  // 1 - e^(-lambda t y). Large lambda·t included: nothing cancels.
  struct Case {
    double lambda, t, y;
  };
  const Case cases[] = {{1, 1, 0.5},   {2, 2.5, 0.3}, {0.3, 4, 0.9},   {5, 1, 0.1},   {3, 2, 0},
                        {1, 1, 0.999}, {1, 50, 0.02}, {4, 50, 0.005}, {2, 500, 0.003}};
  for (const Case& c : cases) {
    Prepared m({{{-c.lambda, c.lambda}, {0, 0}}, {1, 0}, {1, 0}});
    double exact = 1.0 - std::exp(-c.lambda * c.t * c.y);
    EXPECT_NEAR(m.stable(c.t, c.y), exact, 2e-9) << "lambda " << c.lambda << " t " << c.t << " y " << c.y;
  }
}

TEST(StableTest, ThreeClassChainsAtLargeQt) {
  // 0 (reward 2) -> 1 (reward 1) -> 2 (reward 0, absorbing), q·t = 60. Below
  // y = 1 the reward only stays under y·t after absorption, so it is 2·T0 +
  // T1: hypoexponential with rates lambda0 / 2 and lambda1. With rewards
  // 1, 1, 0 it is the time to absorption.
  const double l0 = 1.5, l1 = 0.7, t = 40;
  Prepared twice({{{-l0, l0, 0}, {0, -l1, l1}, {0, 0, 0}}, {2, 1, 0}, {1, 0, 0}});
  Prepared once({{{-l0, l0, 0}, {0, -l1, l1}, {0, 0, 0}}, {1, 1, 0}, {1, 0, 0}});
  for (double y : {0.01, 0.05, 0.1, 0.3, 0.9}) {
    EXPECT_NEAR(twice.stable(t, y), hypoexp_cdf(l0 / 2, l1, y * t), 1e-8) << "y " << y;
    EXPECT_NEAR(once.stable(t, y), hypoexp_cdf(l0, l1, y * t), 1e-8) << "y " << y;
  }
}

TEST(StableTest, MassAtAClassRate) {
  // State 1 (reward 1) never leaves: from it the reward is exactly t. From
  // state 0 (reward 2, left at rate 0.8 for state 1) it is t + min(T0, t).
  // State 2 (reward 0) is never entered but adds the piece [0, 1). So
  // Pr(reward / t <= y) is 0 below 1, jumps to 0.4 at 1, then
  // 0.4 + 0.6 (1 - e^(-0.8 (y - 1) t)).
  Prepared m({{{-0.8, 0.8, 0}, {0, 0, 0}, {0, 0, 0}}, {2, 1, 0}, {0.6, 0.4, 0}});
  const double t = 30;  // q·t = 24
  auto exact = [&](double y) {
    if (y < 1) return 0.0;
    if (y >= 2) return 1.0;
    return 0.4 + 0.6 * (1 - std::exp(-0.8 * (y - 1) * t));
  };
  for (double y : {0.0, 0.5, 0.999, 1.0, 1.001, 1.01, 1.1, 1.5, 1.999, 2.0})
    EXPECT_NEAR(m.stable(t, y), exact(y), 2e-9) << "y " << y;
}

TEST(StableTest, AgreesWithTheKernelsWhereTheyAreWellConditioned) {
  // Shared rates, no zero class and a spread start as well as the examples.
  const Model shared = {{{-2, 1, 0.5, 0.5}, {1, -1.5, 0.5, 0}, {0, 2, -3, 1}, {0.4, 0.3, 0.3, -1}},
                        {3, 1, 3, 2},
                        {0.1, 0.2, 0.3, 0.4}};
  struct Case {
    const char* what;
    Model model;
    double t;
  };
  // A chain longer than the jumps summed, started at two states far apart:
  // the states near either start are needed for more jumps than the others.
  Model chain{Rows(40, std::vector<double>(40, 0.0)), std::vector<double>(40), std::vector<double>(40)};
  for (int i = 0; i < 40; i++) {
    if (i + 1 < 40) chain.Q[i][i + 1] = 1;
    if (i > 0) chain.Q[i][i - 1] = 0.5;
    chain.Q[i][i] = -(i + 1 < 40) - 0.5 * (i > 0);
    chain.R[i] = i % 3;
  }
  chain.P0[3] = 0.25;
  chain.P0[30] = 0.75;
  const Case cases[] = {{"three states, t = 1", kThreeState, 1},
                        {"three states, t = 2.5", kThreeState, 2.5},
                        {"ring, q·t = 4", Ring(), 2},
                        {"shared rates, q·t = 6", shared, 2},
                        {"chain started at two far states, q·t = 3", chain, 2}};
  for (const Case& c : cases) {
    Prepared m(c.model);
    double top = m.classes[0];
    // Every rate, points between them, and levels outside.
    std::vector<double> ys = {-0.3, top + 0.5};
    for (int k = 0; k < m.classes.n; k++) ys.push_back(m.classes[k]);
    for (double f = 0.03; f < 1; f += 0.07) ys.push_back(f * top);
    std::vector<double> all = m.stable(c.t, ys);
    for (size_t i = 0; i < ys.size(); i++) {
      double y = ys[i], roundoff = 1;
      double k = kestrum(m.P, m.R, m.classes, m.P0, c.t, y, m.q, &roundoff);
      double r = mirelt(m.P, m.R, m.classes, m.P0, c.t, y, m.q);
      ASSERT_LT(roundoff, 1e-10) << c.what << ": the case must stay well conditioned";
      EXPECT_NEAR(all[i], k, 1e-8) << c.what << " y " << y;
      EXPECT_NEAR(all[i], r, 1e-8) << c.what << " y " << y;
      // One level at a time gives the same value as the grid pass.
      EXPECT_DOUBLE_EQ(m.stable(c.t, y), all[i]) << c.what << " y " << y;
    }
  }
}

TEST(StableTest, RingAtLargeQtAgreesWithSimulation) {
  // At q·t = 50 kestrum's result on this ring is noise, at q·t = 100 mirelt's
  // is off by 0.2 at y = 2; the recursion without cancellation must stay
  // within the simulation's interval.
  Model ring = Ring();
  Prepared m(ring);
  struct Case {
    double t;
    std::vector<double> ys;
  };
  const Case cases[] = {{25, {1.2, 1.6, 2.0, 2.4, 2.8}}, {50, {1.8, 2.0, 2.1}}};
  unsigned seed = 2024;
  for (const Case& c : cases) {
    std::vector<double> p = m.stable(c.t, c.ys);
    for (size_t i = 0; i < c.ys.size(); i++) {
      Estimate e = simulate(ring, c.t, c.ys[i] * c.t, 30000, seed++);
      // Four standard errors; the fixed seeds keep the test deterministic.
      EXPECT_NEAR(p[i], e.p, 4 * e.se + 1e-4) << "q·t " << 2 * c.t << " y " << c.ys[i];
    }
  }
}

TEST(StableTest, BoundedAndMonotoneInTheLevel) {
  Prepared ring(Ring());
  Prepared three(kThreeState);
  struct Case {
    const char* what;
    const Prepared& model;
    double t;
  };
  const Case cases[] = {{"ring, q·t = 50", ring, 25}, {"ring, q·t = 400", ring, 200},
                        {"three states, q·t = 300", three, 100}};
  for (const Case& c : cases) {
    double top = c.model.classes[0];
    std::vector<double> ys;
    for (double y = -0.1 * top; y <= 1.1 * top; y += top / 400) ys.push_back(y);
    std::vector<double> p = c.model.stable(c.t, ys);
    int inside = 0;
    for (size_t i = 0; i < ys.size(); i++) {
      EXPECT_GE(p[i], 0.0) << c.what << " y " << ys[i];
      EXPECT_LE(p[i], 1.0 + 1e-12) << c.what << " y " << ys[i];
      if (i > 0) {
        EXPECT_GE(p[i], p[i - 1] - 1e-12) << c.what << " y " << ys[i];
      }
      if (ys[i] < 0) {
        EXPECT_EQ(p[i], 0.0) << c.what;
      }
      if (ys[i] >= top) {
        EXPECT_EQ(p[i], 1.0) << c.what;
      }
      inside += p[i] > 0.01 && p[i] < 0.99;
      // A long grid at moderate q·t keeps the sums of every jump count in a
      // table, one level streams them: the same value either way.
      if (i % 40 == 0) {
        EXPECT_DOUBLE_EQ(c.model.stable(c.t, ys[i]), p[i]) << c.what << " y " << ys[i];
      }
    }
    // The distribution rises over several levels, not in one step.
    EXPECT_GE(inside, 10) << c.what;
  }
}

TEST(StableTest, LevelsOutsideTheRatesAndDegenerateModels) {
  Prepared m(kThreeState);
  Prepared one_class({{{-1, 1}, {2, -2}}, {3, 3}, {0.4, 0.6}});
  Prepared frozen({{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {2, 1, 0}, {0.5, 0.3, 0.2}});
  Prepared positive({{{-1, 1}, {2, -2}}, {3, 1}, {0.4, 0.6}});
  struct Case {
    const char* what;
    const Prepared& model;
    double y, p;
  };
  const Case cases[] = {
      {"negative level", m, -0.1, 0},
      {"level at the largest rate", m, 2, 1},
      {"level above the largest rate", m, 7, 1},
      {"single class below its rate", one_class, 2.9, 0},
      {"single class at zero", one_class, 0, 0},
      // Without transitions the reward is R of the start state times t; a
      // state whose rate equals the level counts as not above it.
      {"no transitions, level between rates", frozen, 1.5, 0.5},
      {"no transitions, level at a rate", frozen, 1, 0.5},
      {"no transitions, level at the smallest rate", frozen, 0, 0.2},
      {"positive rates, level below all", positive, 0.5, 0},
      // Start in the rate-1 state (0.6) and stay there (exit rate 2, t = 2).
      {"positive rates, level at the smallest", positive, 1, 0.6 * std::exp(-4.0)},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.model.stable(2.0, c.y), c.p, 2e-9) << c.what;
  std::vector<double> none = m.stable(1.0, std::vector<double>{});
  EXPECT_TRUE(none.empty());
}

}  // namespace
