// Independent values for the query kernels: the matrix exponential and
// Gaussian elimination on dense matrices in long double.
#pragma once

#include <cmath>
#include <utility>
#include <vector>

#include "csr.h"
#include "denseref.h"

namespace queryref {

using Dense = std::vector<std::vector<long double>>;

inline Dense Zero(int n) { return denseref::Zero<long double>(n); }
using denseref::Expm;

// x with A·x = b, by elimination with partial pivoting.
inline std::vector<long double> Solve(Dense a, std::vector<long double> b) {
  const int n = static_cast<int>(a.size());
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(a[i][k]) > std::fabs(a[p][k])) p = i;
    std::swap(a[k], a[p]);
    std::swap(b[k], b[p]);
    for (int i = k + 1; i < n; ++i) {
      const long double f = a[i][k] / a[k][k];
      for (int j = k; j < n; ++j) a[i][j] -= f * a[k][j];
      b[i] -= f * b[k];
    }
  }
  std::vector<long double> x(n);
  for (int i = n - 1; i >= 0; --i) {
    long double s = b[i];
    for (int j = i + 1; j < n; ++j) s -= a[i][j] * x[j];
    x[i] = s / a[i][i];
  }
  return x;
}

// The generator of the rates rate[i][j] (i ≠ j) as dense and compressed matrices.
inline Dense Generator(Dense rates) {
  const int n = static_cast<int>(rates.size());
  for (int i = 0; i < n; ++i) {
    rates[i][i] = 0.0L;
    for (int j = 0; j < n; ++j)
      if (j != i) rates[i][i] -= rates[i][j];
  }
  return rates;
}

inline CsrMatrix Compressed(const Dense& Q) {
  const int n = static_cast<int>(Q.size());
  std::vector<Triplet> t;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i != j && Q[i][j] != 0.0L) t.push_back({i, j, static_cast<double>(Q[i][j])});
  CsrMatrix A;
  CsrFromTriplets(n, t, A);
  CsrSetGeneratorDiagonal(A);
  return A;
}

}  // namespace queryref
