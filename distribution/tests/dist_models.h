// Small models and a path simulator shared by the kernel tests.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "bernsteindist.h"
#include "cmx.h"
#include "cvec.h"
#include "distmodel.h"
#include "kestrum.h"
#include "mirelt.h"

namespace dist_test {

using Rows = std::vector<std::vector<double>>;

struct Model {
  Rows Q;  // generator, rows sum to 0
  std::vector<double> R, P0;
};

inline cvec make_vec(const std::vector<double>& values) {
  cvec v(static_cast<int>(values.size()));
  for (size_t i = 0; i < values.size(); i++) v[static_cast<int>(i)] = values[i];
  return v;
}

// The model after preprocessing, as the driver hands it to the kernels: the
// uniformized matrix as the dense container (the kernels' specified entry
// points) and compressed.
struct Prepared {
  cmx Pd;
  CsrMatrix P;
  cvec R, P0, classes;
  double q = 0;
  explicit Prepared(const Model& m) : R(make_vec(m.R)), P0(make_vec(m.P0)) {
    for (size_t i = 0; i < m.Q.size(); i++)
      for (size_t j = 0; j < m.Q[i].size(); j++)
        Pd.setelem(static_cast<int>(i), static_cast<int>(j), m.Q[i][j]);
    q = preproc(Pd, R, classes);
    cmxtocsr(Pd, P);
  }
  double kes(double t, double y) const { return kestrum(Pd, R, classes, P0, t, y, q); }
  double mir(double t, double x) const { return mirelt(Pd, R, classes, P0, t, x, q); }
  double stable(double t, double y) const { return bernsteindist(P, R, classes, P0, t, y, q); }
  std::vector<double> stable(double t, const std::vector<double>& ys) const {
    std::vector<double> p(ys.size());
    bernsteindist_levels(P, R, classes, P0, t, q, static_cast<int>(ys.size()), ys.data(), p.data());
    return p;
  }
};

inline const Model kThreeState = {{{-3, 2, 1}, {1, -2, 1}, {0.5, 0.5, -1}}, {2, 1, 0}, {0.5, 0.3, 0.2}};

// Five states on a ring, left at rate 1 to each side, reward rate = index:
// q = 2, so t = 25 is q·t = 50, where the kernels' recursions have lost their digits.
inline Model Ring() {
  Model m{Rows(5, std::vector<double>(5, 0.0)), {0, 1, 2, 3, 4}, {1, 0, 0, 0, 0}};
  for (int i = 0; i < 5; i++) {
    m.Q[i][(i + 1) % 5] = 1;
    m.Q[i][(i + 4) % 5] = 1;
    m.Q[i][i] = -2;
  }
  return m;
}

// Distribution function of the sum of two exponential phases.
inline double hypoexp_cdf(double a, double b, double x) {
  return 1.0 - (b * std::exp(-a * x) - a * std::exp(-b * x)) / (b - a);
}

// Pr(reward accumulated in [0, t] <= level) estimated from simulated paths.
struct Estimate {
  double p, se;
};
inline Estimate simulate(const Model& m, double t, double level, int paths, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int N = static_cast<int>(m.R.size());
  int hits = 0;
  for (int k = 0; k < paths; k++) {
    double x = u(rng), cum = 0;
    int s = 0;
    while (s < N - 1 && x > cum + m.P0[s]) cum += m.P0[s++];
    double now = 0, reward = 0;
    for (;;) {
      double out = -m.Q[s][s];
      double stay = out > 0 ? -std::log(1.0 - u(rng)) / out : t;
      if (now + stay >= t) {
        reward += m.R[s] * (t - now);
        break;
      }
      reward += m.R[s] * stay;
      now += stay;
      double pick = u(rng) * out, c = 0;
      int next = -1;
      for (int j = 0; j < N; j++) {
        if (j == s) continue;
        c += m.Q[s][j];
        next = j;
        if (pick < c) break;
      }
      s = next;
    }
    if (reward <= level) hits++;
  }
  double p = static_cast<double>(hits) / paths;
  return {p, std::sqrt(p * (1 - p) / paths)};
}

}  // namespace dist_test
