/*
 * Computes exit rates and the uniformized matrix I + Q/q from a compressed generator, and checks
 * and sums the rates of a generator kept by columns.
 */
#include "uniformization.h"

#include <cmath>

void ExitRates(const CsrMatrix& Q, std::vector<double>& e) {
  e.resize(Q.n);
  for (int i = 0; i < Q.n; ++i) e[i] = -Q.Diagonal(i);
}

void Uniformize(CsrMatrix& Q, double q) {
  // The reciprocal is rounded first and then multiplied, the same way UniformizedDiagonal rounds,
  // so both give the same diagonal bits.
  const double inv = 1.0 / q;
  CsrScale(Q, inv);
  CsrAddToDiagonal(Q, 1.0);
}

bool ColumnExitRates(const ColumnRates& Q, std::vector<double>& e) {
  e.assign(Q.n, 0.0);
  for (int col = 0; col < Q.n; ++col) {
    for (int k = Q.first[col], end = Q.End(col); k < end; ++k) {
      const int row = Q.index[k];
      const double v = Q.Value(k);
      // NaN and infinite rates are refused with the negative ones.
      if ((row == col && v != 0.0) || !(v >= 0.0 && std::isfinite(v))) return false;
      // An entry with row n or above adds to no exit rate.
      if (row < Q.n) e[row] += v;
    }
  }
  return true;
}
