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

// Everything one call of the kernel works on. The coefficient matrices are
// stored state by state (row j holds the G + 1 coefficient indices of state
// j), so that the sums over the predecessors l of a state read whole rows.
struct mwork {
  const cmxnz& P;
  const cvec& R;
  const cvec& c;
  const cvec& P0;
  int N, G;
  cvec w;         // Poisson weights 0 … G
  cmx A, B, T;    // N x (G + 1): coefficients now, next, and omega·A(i) + A(i-1)
  std::vector<double> U;  // per index i: sum over l of T(l, i) * P(l, j)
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
    double* Aj = m.A.row[j];
    if (ieqcs(k, j, m.R, m.c)) {
      Aj[0] = m.P0[j];
      continue;
    }
    double om = omega(k, j, m.R, m.c);
    Aj[1] = m.P0[j] / om;
    for (int i = 2; i <= m.G; i++) Aj[i] = -Aj[i - 1] / om;
  }
}

// U[i] = sum over the non-zeros (l, j) of P of T(l, i) * P(l, j), each sum
// taken in the order of l.
void predecessor_sums(mwork& m, int j) {
  const cmxnz& P = m.P;
  for (int i = 0; i <= m.G; i++) m.U[i] = 0.0;
  for (int p = P.cstart[j]; p < P.cstart[j + 1]; p++) {
    const double* Tl = m.T.row[P.crow[p]];
    double v = P.cval[p];
    for (int i = 0; i <= m.G; i++) m.U[i] += Tl[i] * v;
  }
}

// One jump forward: B from A, then A and B change places.
void forward_step(mwork& m, int k, double om) {
  for (int l = 0; l < m.N; l++) {
    const double* Al = m.A.row[l];
    double* Tl = m.T.row[l];
    Tl[0] = om * Al[0] + 0.0;
    for (int i = 1; i <= m.G; i++) Tl[i] = om * Al[i] + Al[i - 1];
  }
  for (int j = 0; j < m.N; j++) {
    predecessor_sums(m, j);
    double* Bj = m.B.row[j];
    if (ieqcs(k, j, m.R, m.c)) {
      for (int i = 0; i <= m.G; i++) Bj[i] = m.U[i];
      continue;
    }
    double d = omega(k, j, m.R, m.c);
    Bj[0] = (0.0 - 0.0) / d;
    for (int i = 1; i <= m.G; i++) Bj[i] = (m.U[i - 1] - Bj[i - 1]) / d;
  }
  // No zeroing of the new B: the next step writes all of it before reading.
  std::swap(m.A.row, m.B.row);
}

// Sum of coefficient index i over all states, in state order.
double indexsum(const cmx& M, int i) {
  double s = 0.0;
  for (int j = 0; j < M.nrow; j++) s += M.row[j][i];
  return s;
}

double indexabssum(const cmx& M, int i) {
  double s = 0.0;
  for (int j = 0; j < M.nrow; j++) s += std::fabs(M.row[j][i]);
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
          cmx(P.n, G + 1), cmx(P.n, G + 1), cmx(P.n, G + 1), std::vector<double>(G + 1)};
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
    acc = acc + m.w[0] * indexsum(m.A, 0);
    absacc += m.w[0] * indexabssum(m.A, 0);
    for (int n = 1; n <= G; n++) {
      forward_step(m, k, om);
      acc = acc + m.w[n] * indexsum(m.A, n);
      absacc += m.w[n] * indexabssum(m.A, n);
    }
  }
  if (roundoff) *roundoff = absacc * 0x1p-52;
  return below ? acc : 1.0 - acc;
}
