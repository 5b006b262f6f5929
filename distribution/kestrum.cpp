#include "kestrum.h"

#include <cmath>
#include <vector>

int getN(double a, double eps) {
  int M = static_cast<int>(std::floor(a));
  const double scale = std::exp(-350.0);
  double term = 1.0, sum = 1.0;
  int scalings = 0;
  for (int j = 1; j <= M; j++) {
    term = term * a / j;
    sum = sum + term;
    if (sum > 1.0) {
      term *= scale;
      sum *= scale;
      scalings++;
    }
  }
  double W = std::exp(350.0 * scalings - a);
  if (W * sum >= 1.0 - eps) return M;
  int j = M;
  while (W * sum < 1.0 - eps) {
    j++;
    term = term * a / j;
    // Once the terms underflow the sum cannot grow: rounding has left it
    // just short of 1 - eps, and the tail beyond is below any tolerance.
    if (term == 0.0) return j;
    sum = sum + term;
  }
  return j;
}

double binom(int n, int k) {
  double s = 0.0;
  for (int j = 1; j <= k; j++) s += std::log(static_cast<double>(n - j + 1)) - std::log(static_cast<double>(j));
  return std::exp(s);
}

int itsclass(int s, const cvec& R, const cvec& classes) {
  for (int k = 0; k < classes.n; k++)
    if (classes[k] == R[s]) return k;
  return classes.n;
}

void nextalpha(const cvec& alpha, const cmx& P, const cvec& R, cvec& out) {
  out.reset();
  int N = P.nrow;
  for (int i = 0; i < N; i++)
    for (int j = 0; j < N; j++)
      if (R[j] == R[i]) out[i] += P.row[i][j] * alpha[j];
}

void nextalpha(const cvec& alpha, const cmxnz& P, const cvec& R, cvec& out) {
  out.reset();
  for (int i = 0; i < P.n; i++)
    for (int p = P.rstart[i]; p < P.rstart[i + 1]; p++) {
      int j = P.rcol[p];
      if (R[j] == R[i]) out[i] += P.rval[p] * alpha[j];
    }
}

double kestrum(const cmx& P, const cvec& R, const cvec& classes, const cvec& P0,
               double t, double y, double q) {
  cmxnz nz;
  cmxnz_build(P, nz);
  return kestrum(nz, R, classes, P0, t, y, q);
}

namespace {

// Everything one call of the kernel works on. The coefficient matrices are
// stored state by state (row s holds the G degree indices of state s), so
// that the sums over the successors j of a state read whole rows.
struct kwork {
  const cmxnz& P;
  const cvec& R;
  const cvec& c;
  int N, K, G;
  std::vector<int> cls;        // class of every state
  cvec alpha, alphanext;
  std::vector<cmx> D, Dprev;   // per class: N states x G degree indices
  std::vector<double> E;       // per degree index: sum over j of Dprev(j, m) * P(s, j)
};

// E[m] = sum over the non-zeros (s, j) of P of M(j, m) * P(s, j), m = 1 … last,
// each sum taken in the order of j.
void successor_sums(kwork& w, int s, const cmx& M, int last) {
  const cmxnz& P = w.P;
  for (int m = 1; m <= last; m++) w.E[m] = 0.0;
  for (int p = P.rstart[s]; p < P.rstart[s + 1]; p++) {
    const double* row = M.row[P.rcol[p]];
    double v = P.rval[p];
    for (int m = 1; m <= last; m++) w.E[m] += row[m] * v;
  }
}

// The coefficients of step n for start state s, all classes.
void step_state(kwork& w, int n, int s) {
  const cmxnz& P = w.P;
  int k0 = w.cls[s];
  double r = w.R[s];
  double sigma = 0.0;
  for (int k = 0; k < w.K; k++) {
    if (k == k0) continue;
    double ck = w.c[k];
    double first = 0.0;
    for (int p = P.rstart[s]; p < P.rstart[s + 1]; p++) {
      int j = P.rcol[p];
      if (w.R[j] == ck) first += P.rval[p] * w.alpha[j];
    }
    double* Ds = w.D[k].row[s];
    Ds[n] = first / (r - ck);
    successor_sums(w, s, w.Dprev[k], n - 1);
    for (int m = n - 1; m >= 1; m--) Ds[m] = (Ds[m + 1] - w.E[m]) / (ck - r);
    sigma += Ds[1];
  }
  if (k0 >= w.K) return;  // not reached: every rate has its class
  double* D0 = w.D[k0].row[s];
  D0[1] = -sigma;
  successor_sums(w, s, w.Dprev[k0], n - 1);
  for (int m = 2; m <= n; m++) D0[m] = w.E[m - 1];
}

// Sum over the start states of P0[s] * F_n(s, y), the distribution given n jumps.
double level_sum(const kwork& w, int n, double y, const cvec& P0, double& magnitude) {
  std::vector<double> C(static_cast<size_t>(n) + 1);
  for (int m = 1; m <= n; m++) C[m] = binom(n, m - 1);
  // (y - c_k)^e for the classes at or below y; pow once per class and degree.
  std::vector<std::vector<double>> pw(w.K);
  for (int k = 0; k < w.K; k++) {
    if (!(y >= w.c[k])) continue;
    pw[k].resize(static_cast<size_t>(n) + 1);
    for (int e = 1; e <= n; e++) pw[k][e] = std::pow(y - w.c[k], e);
  }
  double S = 0.0;
  magnitude = 0.0;
  for (int s = 0; s < w.N; s++) {
    double v = y >= w.R[s] ? w.alphanext[s] : 0.0;
    double mag = v;
    for (int m = 1; m <= n; m++) {
      int e = n - m + 1;
      for (int k = 0; k < w.K; k++)
        if (y >= w.c[k]) {
          double term = C[m] * w.D[k].row[s][m] * pw[k][e];
          v = v + term;
          mag += std::fabs(term);
        }
    }
    S = S + v * P0[s];
    magnitude += mag * std::fabs(P0[s]);
  }
  return S;
}

}  // namespace

double kestrum(const cmxnz& P, const cvec& R, const cvec& classes, const cvec& P0,
               double t, double y, double q, double* roundoff) {
  if (roundoff) *roundoff = 0.0;
  if (y < 0) return 0.0;
  if (classes[0] <= y) return 1.0;
  double lambda = q * t;
  kwork w{P, R, classes, P.n, classes.n, getN(lambda, 1e-9), {}, cvec(P.n), cvec(P.n), {}, {}, {}};
  w.cls.resize(w.N);
  for (int s = 0; s < w.N; s++) w.cls[s] = itsclass(s, R, classes);
  for (int s = 0; s < w.N; s++) w.alpha[s] = 1.0;
  if (w.G > 1) {
    w.D.reserve(w.K);
    w.Dprev.reserve(w.K);
    for (int k = 0; k < w.K; k++) {
      w.D.emplace_back(w.N, w.G);
      w.Dprev.emplace_back(w.N, w.G);
    }
    w.E.assign(w.G, 0.0);
  }
  // e^(-qt) enters every Poisson weight instead of multiplying the total at
  // the end, so that a large q·t cannot overflow the running sum.
  double acc = 0.0;
  for (int s = 0; s < w.N; s++)
    if (y >= R[s]) acc += P0[s];
  acc *= std::exp(-lambda);
  double logfact = 0.0, loglambda = std::log(lambda);
  double absacc = 0.0;
  for (int n = 1; n < w.G; n++) {
    logfact += std::log(static_cast<double>(n));
    nextalpha(w.alpha, P, R, w.alphanext);
    for (int s = 0; s < w.N; s++) step_state(w, n, s);
    double magnitude;
    double weight = std::exp(n * loglambda - logfact - lambda);
    acc += weight * level_sum(w, n, y, P0, magnitude);
    absacc += weight * magnitude;
    std::swap(w.alpha.v, w.alphanext.v);
    w.alphanext.reset();
    // D changes places with D⁻ and is not zeroed again: the next step writes
    // every degree index 1 … n + 1 of every state and class before any read,
    // and the higher ones are still zero from the start.
    std::swap(w.D, w.Dprev);
  }
  if (roundoff) *roundoff = absacc * 0x1p-52;
  return acc;
}
