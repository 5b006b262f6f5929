#include "mirelt.h"

#include <cmath>
#include <vector>

int ieqcs(int k, int j, const cvec& R, const cvec& classes) { return classes[k] == R[j] ? 1 : 0; }

double omega(int k, int j, const cvec& R, const cvec& classes) { return classes[k] - R[j]; }

double mirelt(const cmx& P, const cvec& R, const cvec& classes, const cvec& P0,
              double t, double x, double q) {
  cmxnz nz;
  cmxnz_build(P, nz);
  return mirelt(nz, R, classes, P0, t, x, q);
}

namespace {

// Everything one call of the kernel works on.
struct mwork {
  const cmxnz& P;
  const cvec& R;
  const cvec& c;
  const cvec& P0;
  int N, G;
  cvec w;         // Poisson weights 0 … G
  cmx A, B, T;    // (G + 1) x N: coefficients now, next, and omega·A(i) + A(i-1)
};

void poisson_weights(mwork& m, double lambda) {
  m.w[0] = std::exp(-lambda);
  double logfact = 0.0, loglambda = std::log(lambda);
  for (int n = 1; n <= m.G; n++) {
    logfact += std::log(static_cast<double>(n));
    m.w[n] = std::exp(n * loglambda - logfact - lambda);
  }
}

// The coefficients before the first jump, for class k.
void start_class(mwork& m, int k) {
  m.A.reset();
  for (int j = 0; j < m.N; j++) {
    if (ieqcs(k, j, m.R, m.c)) m.A.row[0][j] = m.P0[j];
    else m.A.row[1][j] = m.P0[j] / omega(k, j, m.R, m.c);
  }
  for (int i = 2; i <= m.G; i++)
    for (int j = 0; j < m.N; j++)
      if (!ieqcs(k, j, m.R, m.c)) m.A.row[i][j] = -m.A.row[i - 1][j] / omega(k, j, m.R, m.c);
}

// Sum over the non-zeros (l, j) of P of M(l) * P(l, j).
double coldot(const cmxnz& P, int j, const double* Mrow) {
  double sum = 0.0;
  for (int p = P.cstart[j]; p < P.cstart[j + 1]; p++) sum += Mrow[P.crow[p]] * P.cval[p];
  return sum;
}

// One jump forward: B from A, then A and B change places.
void forward_step(mwork& m, int k, double om) {
  for (int i = 0; i <= m.G; i++)
    for (int l = 0; l < m.N; l++)
      m.T.row[i][l] = om * m.A.row[i][l] + (i >= 1 ? m.A.row[i - 1][l] : 0.0);
  for (int i = 0; i <= m.G; i++) {
    for (int j = 0; j < m.N; j++) {
      if (ieqcs(k, j, m.R, m.c)) {
        m.B.row[i][j] = coldot(m.P, j, m.T.row[i]);
      } else {
        double sum = i >= 1 ? coldot(m.P, j, m.T.row[i - 1]) : 0.0;
        double prev = i >= 1 ? m.B.row[i - 1][j] : 0.0;
        m.B.row[i][j] = (sum - prev) / omega(k, j, m.R, m.c);
      }
    }
  }
  std::swap(m.A.row, m.B.row);
  m.B.reset();
}

double rowsum(const cmx& M, int i) {
  double s = 0.0;
  for (int j = 0; j < M.ncol; j++) s += M.row[i][j];
  return s;
}

double rowabssum(const cmx& M, int i) {
  double s = 0.0;
  for (int j = 0; j < M.ncol; j++) s += std::fabs(M.row[i][j]);
  return s;
}

}  // namespace

double mirelt(const cmxnz& P, const cvec& R, const cvec& classes, const cvec& P0,
              double t, double x, double q, double* roundoff) {
  if (roundoff) *roundoff = 0.0;
  if (x < 0) return 0.0;
  if (classes[0] <= x) return 1.0;
  int K = classes.n;
  int kstar = K;
  for (int k = 0; k < K; k++)
    if (classes[k] <= x) {
      kstar = k;
      break;
    }
  bool below = (K - 1) / 2 < kstar;  // sum the side with fewer classes
  double lambda = t * q;
  int G = getN(lambda, 1e-9);
  mwork m{P, R, classes, P0, P.n, G, cvec(G + 1),
          cmx(G + 1, P.n), cmx(G + 1, P.n), cmx(G + 1, P.n)};
  poisson_weights(m, lambda);
  if (G == 0) {
    double s = 0.0;
    for (int j = 0; j < m.N; j++)
      if (R[j] < x) s += P0[j];
    return m.w[0] * s;
  }
  double acc = 0.0, absacc = 0.0;
  for (int k = 0; k < K; k++) {
    if ((classes[k] <= x) != below) continue;
    double om = classes[k] - x;
    start_class(m, k);
    acc = acc + m.w[0] * rowsum(m.A, 0);
    absacc += m.w[0] * rowabssum(m.A, 0);
    for (int n = 1; n <= G; n++) {
      forward_step(m, k, om);
      acc = acc + m.w[n] * rowsum(m.A, n);
      absacc += m.w[n] * rowabssum(m.A, n);
    }
  }
  if (roundoff) *roundoff = absacc * 0x1p-52;
  return below ? acc : 1.0 - acc;
}
