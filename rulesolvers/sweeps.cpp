#include "sweeps.h"

#include <cmath>

namespace {

const double kClamp = 1e10;
const int kMaxOrders = 21;  // moment columns of the Zenthor kernel

double Clamp(double x) { return x > kClamp ? kClamp : (x < -kClamp ? -kClamp : x); }

// Only a matrix with indices beyond its columns pays for the test.
bool Guarded(const ColumnLines& P) { return P.width > P.n; }

/* Σ_r P(r, j)·x[r] over column j */
template <bool kGuarded>
double ColumnDot(const ColumnLines& P, int j, const double* x) {
  const int* index = P.index;
  const double* value = P.value;
  double s = 0.0;
  for (int k = P.first[j], end = k + P.count[j]; k < end; ++k)
    if (!kGuarded || index[k] < P.n) s += value[k] * x[index[k]];
  return s;
}

template <bool kGuarded>
void PowerSweepOf(const ColumnLines& P, const double* old, double* pi) {
  for (int j = 0; j < P.n; ++j) pi[j] = Clamp(ColumnDot<kGuarded>(P, j, old));
}

template <bool kGuarded>
void RelaxationSweepOf(const ColumnLines& P, double* pi, double omega) {
  for (int j = 0; j < P.n; ++j) pi[j] = Clamp((1.0 - omega) * pi[j] + omega * ColumnDot<kGuarded>(P, j, pi));
}

// Column j of P adds P(r, j)·U(j) to row r of W.
template <bool kGuarded>
void Scatter(const ColumnLines& P, int K, const double* u, double* w) {
  const int n = P.n;
  const int* index = P.index;
  const double* value = P.value;
  if (K == 1) {
    for (int j = 0; j < n; ++j) {
      double x = u[j];
      for (int k = P.first[j], end = k + P.count[j]; k < end; ++k)
        if (!kGuarded || index[k] < n) w[index[k]] += value[k] * x;
    }
    return;
  }
  for (int j = 0; j < n; ++j) {
    const double* x = u + static_cast<size_t>(j) * K;
    for (int k = P.first[j], end = k + P.count[j]; k < end; ++k) {
      if (kGuarded && index[k] >= n) continue;
      double* out = w + static_cast<size_t>(index[k]) * K;
      double p = value[k];
      for (int m = 0; m < K; ++m) out[m] += p * x[m];
    }
  }
}

// The mean alone: the reward term is R itself, so the pass that forms the
// dot product and the next reward term folds into the scatter, where each
// u[j] is read once and then free.
template <bool kGuarded>
double MeanScatter(const ColumnLines& P, const double* R, const double* P0, double* u, double* w) {
  const int n = P.n;
  const int* index = P.index;
  const double* value = P.value;
  double d = 0.0;
  for (int j = 0; j < n; ++j) {
    double x = u[j];
    u[j] = R[j];
    d += P0[j] * x;
    for (int k = P.first[j], end = k + P.count[j]; k < end; ++k)
      if (!kGuarded || index[k] < n) w[index[k]] += value[k] * x;
  }
  return d;
}

}  // namespace

void PowerSweep(const ColumnLines& P, const double* old, double* pi) {
  Guarded(P) ? PowerSweepOf<true>(P, old, pi) : PowerSweepOf<false>(P, old, pi);
}

void RelaxationSweep(const ColumnLines& P, double* pi, double omega) {
  Guarded(P) ? RelaxationSweepOf<true>(P, pi, omega) : RelaxationSweepOf<false>(P, pi, omega);
}

double SweepResidual(const ColumnLines& P, const double* pi) {
  double worst = 0.0;
  for (int j = 0; j < P.n; ++j) worst = std::fmax(worst, std::fabs(ColumnDot<true>(P, j, pi) - pi[j]));
  return worst;
}

void MomentRewardTerm(const double* R, int n, int M, const std::vector<double>& U, std::vector<double>& W) {
  const int K = M - 1;
  for (int r = 0; r < n; ++r) {
    double* out = W.data() + static_cast<size_t>(r) * K;
    const double* own = U.data() + static_cast<size_t>(r) * K;
    out[0] = R[r];
    for (int m = 1; m < K; ++m) out[m] = R[r] * own[m - 1];
  }
}

// The columns are taken in order, so every row sums its terms by increasing
// column. The pass that forms the dot products also lays down the next
// step's reward term, in the buffer the old vectors leave free.
void MomentStep(const ColumnLines& P, const double* R, const double* P0, int M, std::vector<double>& U,
                std::vector<double>& W, double* dot) {
  const int n = P.n;
  const int K = M - 1;  // stored orders 1 … M−1; U^(0) = 1 is implicit
  double* u = U.data();
  double* w = W.data();
  Guarded(P) ? Scatter<true>(P, K, u, w) : Scatter<false>(P, K, u, w);
  double sum[kMaxOrders] = {};
  for (int r = 0; r < n; ++r) {
    const double* now = w + static_cast<size_t>(r) * K;
    double* next = u + static_cast<size_t>(r) * K;
    for (int m = 0; m < K; ++m) sum[m] += P0[r] * now[m];
    next[0] = R[r];
    for (int m = 1; m < K; ++m) next[m] = R[r] * now[m - 1];
  }
  for (int m = 0; m < K; ++m) dot[m + 1] = sum[m];
  U.swap(W);
}

double MeanStep(const ColumnLines& P, const double* R, const double* P0, std::vector<double>& U,
                std::vector<double>& W) {
  double d = Guarded(P) ? MeanScatter<true>(P, R, P0, U.data(), W.data())
                        : MeanScatter<false>(P, R, P0, U.data(), W.data());
  U.swap(W);
  return d;
}
