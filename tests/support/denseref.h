// Dense references for the tests of small chains: the matrix exponential and
// the moments of accumulated reward from the block moment system, in long
// double and independent of the suite's kernels.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace denseref {

template <class T>
using DenseOf = std::vector<std::vector<T>>;

template <class T = long double>
DenseOf<T> Zero(int n) {
  return DenseOf<T>(n, std::vector<T>(n, T(0)));
}

template <class T>
DenseOf<T> Mul(const DenseOf<T>& a, const DenseOf<T>& b) {
  const int n = static_cast<int>(a.size());
  DenseOf<T> c = Zero<T>(n);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// e^A by scaling and squaring (norm at most 1/8) with a 40-term Taylor series.
template <class T>
DenseOf<T> Expm(DenseOf<T> a) {
  const int n = static_cast<int>(a.size());
  T norm = 0;
  for (const auto& row : a) {
    T s = 0;
    for (T v : row) s += std::fabs(v);
    norm = std::max(norm, s);
  }
  int squarings = 0;
  while (norm > T(0.125)) norm /= 2, ++squarings;
  for (auto& row : a)
    for (T& v : row) v = std::ldexp(v, -squarings);
  DenseOf<T> sum = Zero<T>(n), term = Zero<T>(n);
  for (int i = 0; i < n; ++i) sum[i][i] = term[i][i] = 1;
  for (int k = 1; k <= 40; ++k) {
    term = Mul(term, a);
    for (auto& row : term)
      for (T& v : row) v /= k;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) sum[i][j] += term[i][j];
  }
  for (int s = 0; s < squarings; ++s) sum = Mul(sum, sum);
  return sum;
}

// E[B(t)^j], j = 0 … J, from dM_j/dt = Q·M_j + j·R∘M_{j−1} + j(j−1)/2·S∘M_{j−2},
// M_0 = 1, M_j(0) = 0: the block system's exponential applied to (1, 0, …)
// and weighted by P0. Q[i][j] is the rate i → j with minus the exit rate on
// the diagonal; S empty means no variance.
template <class T>
std::vector<double> BlockMoments(const DenseOf<T>& Q, const std::vector<double>& R,
                                 const std::vector<double>& S, const std::vector<double>& P0,
                                 double t, int J) {
  const int n = static_cast<int>(Q.size()), N = n * (J + 1);
  DenseOf<long double> A = Zero<long double>(N);
  for (int j = 0; j <= J; ++j)
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < n; ++k) A[j * n + i][j * n + k] = static_cast<long double>(Q[i][k]) * t;
      if (j >= 1) A[j * n + i][(j - 1) * n + i] = static_cast<long double>(j) * R[i] * t;
      if (j >= 2 && !S.empty())
        A[j * n + i][(j - 2) * n + i] = 0.5L * j * (j - 1) * S[i] * t;
    }
  const DenseOf<long double> E = Expm(A);
  std::vector<double> out(J + 1, 0.0);
  for (int j = 0; j <= J; ++j) {
    long double s = 0.0L;
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k) s += P0[i] * E[j * n + i][k];  // M_0(0) = 1 in every state
    out[j] = static_cast<double>(s);
  }
  return out;
}

}  // namespace denseref
