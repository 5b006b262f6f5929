#include "distmodel.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "uniformization.h"

void cmxtocsr(const cmx& P, CsrMatrix& out) {
  int n = P.nrow < P.ncol ? P.nrow : P.ncol;
  std::vector<Triplet> t;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (P.row[i][j] != 0.0 || i == j) t.push_back({i, j, P.row[i][j]});
  CsrFromTriplets(n, t, out, CsrDuplicates::kReplace);
}

double preproc(CsrMatrix& Q, const cvec& R, cvec& classes) {
  double q = CsrMaxExitRate(Q);
  if (q > 0.0) {
    Uniformize(Q, q);
  } else {
    for (int i = 0; i < Q.n; i++) Q.val[Q.diag[i]] = 1.0;
  }
  classes = R;
  classes.sortuniq();
  return q;
}

double placelevel(double level, double t, bool normalized, const cvec& classes) {
  double y = normalized ? level : level / t;
  // Decimal input rounds the level and t by half a unit in the last place
  // each, and the product c·t by another half: a few units of slack.
  const double slack = 8 * DBL_EPSILON;
  for (int k = 0; k < classes.n; k++) {
    double c = classes[k];
    if (normalized) {
      if (std::fabs(y - c) <= slack * std::fabs(c)) return c;
      continue;
    }
    double ct = c * t;
    if (std::fabs(level - ct) <= slack * std::fabs(ct)) return c;
  }
  return y;
}
