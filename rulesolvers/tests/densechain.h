// Independent reference computations for small chains: dense generator,
// direct steady-state solve, the block moment system (tests/support/denseref.h).
#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "denseref.h"
#include "growingcontainers.h"

namespace densechain {

using Matrix = std::vector<std::vector<long double>>;

struct Transition {
  int from, to;
  double rate;
};

// Column-stored generator as the engine would deliver it, one column per state.
inline void Fill(TSparseMatrixBasic<double>& Q, int n, const std::vector<Transition>& t) {
  for (const Transition& x : t) Q.Put(x.from, x.to, x.rate);
  Q.EnsureSize(n);
}

inline Matrix Generator(int n, const std::vector<Transition>& t) {
  Matrix q(n, std::vector<long double>(n, 0.0L));
  for (const Transition& x : t) {
    q[x.from][x.to] += x.rate;
    q[x.from][x.from] -= x.rate;
  }
  return q;
}

// Solves πQ = 0, Σπ = 1 by Gaussian elimination with partial pivoting.
inline std::vector<double> SteadyState(const Matrix& q) {
  int n = static_cast<int>(q.size());
  Matrix a(n, std::vector<long double>(n + 1, 0.0L));  // a = Qᵀ with the last equation replaced
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i][j] = q[j][i];
  for (int j = 0; j < n; ++j) a[n - 1][j] = 1.0L;
  a[n - 1][n] = 1.0L;
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    std::swap(a[c], a[pivot]);
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      long double f = a[r][c] / a[c][c];
      for (int k = c; k <= n; ++k) a[r][k] -= f * a[c][k];
    }
  }
  std::vector<double> pi(n);
  for (int i = 0; i < n; ++i) pi[i] = static_cast<double>(a[i][n] / a[i][i]);
  return pi;
}

// E[B(t)^j], j = 0 … moments−1, from the block moment system.
inline std::vector<double> RewardMoments(const Matrix& q, const std::vector<double>& r, const std::vector<double>& p0,
                                         double t, int moments) {
  return denseref::BlockMoments(q, r, {}, p0, t, moments - 1);
}

}  // namespace densechain
