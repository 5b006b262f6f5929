// Independent reference values for the moment kernels: the block moment
// system (tests/support/denseref.h), moments of a normal variable, the single
// absorbing transition by quadrature, and a Monte Carlo simulation of the
// loss model.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "denseref.h"

namespace momref {

using Dense = std::vector<std::vector<double>>;

inline Dense Zero(int n) { return denseref::Zero<double>(n); }

struct Model {
  int n = 0;
  Dense Q;  // Q[i][j]: rate i -> j, diagonal minus the exit rate
  std::vector<double> R, S, Alpha, P0;
};

inline void SetDiagonal(Model& m) {
  for (int i = 0; i < m.n; ++i) {
    double s = 0.0;
    for (int j = 0; j < m.n; ++j)
      if (j != i) s += m.Q[i][j];
    m.Q[i][i] = -s;
  }
}

// Moments 0..J at t.
inline std::vector<double> BlockMoments(const Model& m, double t, int J) {
  return denseref::BlockMoments(m.Q, m.R, m.S, m.P0, t, J);
}

// E[X^j] for X ~ N(mean, var), j = 0..J.
inline std::vector<double> NormalMoments(double mean, double var, int J) {
  std::vector<double> mom(J + 1, 0.0);
  for (int j = 0; j <= J; ++j)
    mom[j] = j == 0 ? 1.0 : mean * mom[j - 1] + (j >= 2 ? (j - 1) * var * mom[j - 2] : 0.0);
  return mom;
}

// State 0 (reward R0, variance rate S0, factor alpha) leaves at rate lam into
// the absorbing state 1 (R1, S1); start in 0. Conditioning on the leaving time
// s ≤ t, the reward is N(alpha·R0·s + R1·(t−s), alpha²·S0·s + S1·(t−s)):
//   E[B^j] = e^{−lam t}·E[N(R0 t, S0 t)^j] + ∫_0^t lam e^{−lam s}·E[...^j] ds,
// the integral by composite Simpson on 4000 intervals.
inline std::vector<double> AbsorbingMoments(double lam, double R0, double S0, double alpha,
                                            double R1, double S1, double t, int J) {
  std::vector<double> out = NormalMoments(R0 * t, S0 * t, J);
  for (double& v : out) v *= std::exp(-lam * t);
  const int K = 4000;
  const double h = t / K;
  for (int k = 0; k <= K; ++k) {
    const double s = k * h;
    const double wgt = (k == 0 || k == K ? 1.0 : (k % 2 ? 4.0 : 2.0)) * h / 3.0;
    std::vector<double> nm =
        NormalMoments(alpha * R0 * s + R1 * (t - s), alpha * alpha * S0 * s + S1 * (t - s), J);
    for (int j = 0; j <= J; ++j) out[j] += wgt * lam * std::exp(-lam * s) * nm[j];
  }
  return out;
}

// Monte Carlo of the loss model: the reward R·τ + √(S·τ)·Z of a visit of
// length τ is scaled by Alpha when the chain leaves before t; the visit in
// progress at t keeps its full value. Returns sample means and standard
// errors of B and B².
struct McResult {
  double m1, se1, m2, se2;
};

inline McResult SimulateLoss(const Model& m, double t, int paths, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  std::normal_distribution<double> gauss(0.0, 1.0);
  double s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  for (int p = 0; p < paths; ++p) {
    double u = uni(rng), acc = 0.0;
    int x = 0;
    while (x < m.n - 1 && (acc += m.P0[x]) < u) ++x;
    double now = 0.0, B = 0.0;
    for (;;) {
      const double exitRate = -m.Q[x][x];
      const double tau = exitRate > 0 ? -std::log(1.0 - uni(rng)) / exitRate : INFINITY;
      const bool leaves = now + tau < t;
      const double len = leaves ? tau : t - now;
      double visit = m.R[x] * len;
      if (!m.S.empty()) visit += std::sqrt(m.S[x] * len) * gauss(rng);
      B += leaves ? m.Alpha[x] * visit : visit;
      if (!leaves) break;
      now += tau;
      double v = uni(rng) * exitRate, c = 0.0;
      int next = -1;  // the last target with a positive rate absorbs rounding
      for (int k = 0; k < m.n; ++k) {
        if (k == x || m.Q[x][k] <= 0.0) continue;
        next = k;
        c += m.Q[x][k];
        if (v < c) break;
      }
      x = next;
    }
    s1 += B, s2 += B * B, s3 += B * B * B, s4 += B * B * B * B;
  }
  const double N = paths;
  McResult r;
  r.m1 = s1 / N;
  r.m2 = s2 / N;
  r.se1 = std::sqrt((r.m2 - r.m1 * r.m1) / N);
  r.se2 = std::sqrt((s4 / N - r.m2 * r.m2) / N);
  return r;
}

}  // namespace momref
