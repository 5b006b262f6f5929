// Independent reference computations for small chains: dense generator,
// direct steady-state solve, matrix exponential of the block moment system.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "growingcontainers.h"

namespace densechain {

using Matrix = std::vector<std::vector<long double>>;

struct Transition {
  int from, to;
  double rate;
};

// Column-stored generator as the engine would deliver it, one column per state.
inline void Fill(TSparseMatrixBasic<double>& Q, int n, const std::vector<Transition>& t) {
  for (const Transition& x : t) Q(x.from, x.to) = x.rate;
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

inline Matrix Multiply(const Matrix& a, const Matrix& b) {
  size_t n = a.size();
  Matrix c(n, std::vector<long double>(n, 0.0L));
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < n; ++k)
      for (size_t j = 0; j < n; ++j) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// exp(A) by scaling and squaring around a long Taylor series.
inline Matrix Expm(Matrix a) {
  size_t n = a.size();
  long double norm = 0.0L;
  for (auto& row : a) {
    long double s = 0.0L;
    for (long double x : row) s += std::fabs(x);
    norm = std::fmax(norm, s);
  }
  int squarings = 0;
  while (norm > 0.25L) {
    norm /= 2.0L;
    ++squarings;
  }
  for (auto& row : a)
    for (long double& x : row) x = std::ldexp(x, -squarings);
  Matrix sum(n, std::vector<long double>(n, 0.0L)), term = sum;
  for (size_t i = 0; i < n; ++i) sum[i][i] = term[i][i] = 1.0L;
  for (int k = 1; k <= 30; ++k) {
    term = Multiply(term, a);
    for (auto& row : term)
      for (long double& x : row) x /= k;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) sum[i][j] += term[i][j];
  }
  for (int s = 0; s < squarings; ++s) sum = Multiply(sum, sum);
  return sum;
}

// E[B(t)^j], j = 0 … moments−1, from dM_j/dt = Q·M_j + j·diag(R)·M_{j−1},
// M_0 = 1, M_j(0) = 0: the block system's exponential applied to (1, 0, …).
inline std::vector<double> RewardMoments(const Matrix& q, const std::vector<double>& r, const std::vector<double>& p0,
                                         double t, int moments) {
  int n = static_cast<int>(q.size());
  int size = n * moments;
  Matrix a(size, std::vector<long double>(size, 0.0L));
  for (int j = 0; j < moments; ++j) {
    for (int x = 0; x < n; ++x) {
      for (int y = 0; y < n; ++y) a[j * n + x][j * n + y] = q[x][y] * t;
      if (j > 0) a[j * n + x][(j - 1) * n + x] = static_cast<long double>(j) * r[x] * t;
    }
  }
  Matrix e = Expm(a);
  std::vector<double> result(moments);
  for (int j = 0; j < moments; ++j) {
    long double s = 0.0L;
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y) s += p0[x] * e[j * n + x][y];  // M_0(0) = 1 in every state
    result[j] = static_cast<double>(s);
  }
  return result;
}

}  // namespace densechain
