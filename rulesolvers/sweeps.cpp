#include "sweeps.h"

namespace {

const double kClamp = 1e10;
const int kMaxOrders = 21;  // moment columns of the Zenthor kernel

double Clamp(double x) { return x > kClamp ? kClamp : (x < -kClamp ? -kClamp : x); }

}  // namespace

void PowerSweep(const FlatMatrix& P, const double* old, double* pi) {
  const int* start = P.start.data();
  const int* index = P.index.data();
  const double* value = P.value.data();
  for (int j = 0; j < P.n; ++j) {
    double s = 0.0;
    for (int k = start[j]; k < start[j + 1]; ++k) s += value[k] * old[index[k]];
    pi[j] = Clamp(s);
  }
}

void RelaxationSweep(const FlatMatrix& P, double* pi, double omega) {
  const int* start = P.start.data();
  const int* index = P.index.data();
  const double* value = P.value.data();
  for (int j = 0; j < P.n; ++j) {
    double s = 0.0;
    for (int k = start[j]; k < start[j + 1]; ++k) s += value[k] * pi[index[k]];
    pi[j] = Clamp((1.0 - omega) * pi[j] + omega * s);
  }
}

void MomentStep(const FlatMatrix& P, const double* R, const double* P0, int M, std::vector<double>& U,
                std::vector<double>& W, double* dot) {
  const int* start = P.start.data();
  const int* index = P.index.data();
  const double* value = P.value.data();
  const int K = M - 1;  // stored orders 1 … M−1; U^(0) = 1 is implicit
  const double* u = U.data();
  double* w = W.data();
  if (K == 1) {  // the mean alone: a plain product plus the reward term
    double d = 0.0;
    for (int r = 0; r < P.n; ++r) {
      double s = R[r];
      for (int k = start[r]; k < start[r + 1]; ++k) s += value[k] * u[index[k]];
      w[r] = s;
      d += P0[r] * s;
    }
    dot[1] = d;
    U.swap(W);
    return;
  }
  double acc[kMaxOrders];
  double sum[kMaxOrders] = {};
  for (int r = 0; r < P.n; ++r) {
    const double* own = u + static_cast<size_t>(r) * K;
    acc[0] = R[r];
    for (int m = 1; m < K; ++m) acc[m] = R[r] * own[m - 1];
    for (int k = start[r]; k < start[r + 1]; ++k) {
      const double* other = u + static_cast<size_t>(index[k]) * K;
      double p = value[k];
      for (int m = 0; m < K; ++m) acc[m] += p * other[m];
    }
    double* out = w + static_cast<size_t>(r) * K;
    for (int m = 0; m < K; ++m) {
      out[m] = acc[m];
      sum[m] += P0[r] * acc[m];
    }
  }
  for (int m = 0; m < K; ++m) dot[m + 1] = sum[m];
  U.swap(W);
}
