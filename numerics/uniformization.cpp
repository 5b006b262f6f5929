#include "uniformization.h"

void ExitRates(const CsrMatrix& Q, std::vector<double>& e) {
  e.resize(Q.n);
  for (int i = 0; i < Q.n; ++i) e[i] = -Q.Diagonal(i);
}

void Uniformize(CsrMatrix& Q, double q) {
  const double inv = 1.0 / q;
  CsrScale(Q, inv);
  CsrAddToDiagonal(Q, 1.0);
}
