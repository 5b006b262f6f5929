#include "sweeps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "threads.h"

namespace {

const double kClamp = 1e10;
const int kMaxOrders = 21;  // moment columns of the Zenthor kernel

double Clamp(double x) { return x > kClamp ? kClamp : (x < -kClamp ? -kClamp : x); }

// Only a matrix with indices beyond its columns pays for the test.
bool Guarded(const ColumnLines& P) { return P.width > P.n; }

// The value of entry k in each form of the lines.
struct PlainValues {
  const double* v;
  double operator[](int k) const { return v[k]; }
};
struct TableValues {
  const std::uint16_t* ix;
  const double* t;
  double operator[](int k) const { return t[ix[k]]; }
};

// f(the values of P, guarded or not), each combination compiled on its own.
template <class F>
decltype(auto) OnValues(const ColumnLines& P, F&& f) {
  if (P.value != nullptr) {
    if (Guarded(P)) return f(PlainValues{P.value}, std::true_type{});
    return f(PlainValues{P.value}, std::false_type{});
  }
  if (Guarded(P)) return f(TableValues{P.vix, P.table}, std::true_type{});
  return f(TableValues{P.vix, P.table}, std::false_type{});
}

/* Σ_r P(r, j)·x[r] over column j */
template <bool kGuarded, class V>
double ColumnDot(const ColumnLines& P, V value, int j, const double* x) {
  const int* index = P.index;
  double s = 0.0;
  for (int k = P.first[j], end = P.End(j); k < end; ++k)
    if (!kGuarded || index[k] < P.n) s += value[k] * x[index[k]];
  return s;
}


// Column j of P adds P(r, j)·U(j) to row r of W.
template <bool kGuarded, class V>
void Scatter(const ColumnLines& P, V value, int K, const double* u, double* w) {
  const int n = P.n;
  const int* index = P.index;
  if (K == 1) {
    for (int j = 0; j < n; ++j) {
      double x = u[j];
      for (int k = P.first[j], end = P.End(j); k < end; ++k)
        if (!kGuarded || index[k] < n) w[index[k]] += value[k] * x;
    }
    return;
  }
  for (int j = 0; j < n; ++j) {
    const double* x = u + static_cast<size_t>(j) * K;
    for (int k = P.first[j], end = P.End(j); k < end; ++k) {
      if (kGuarded && index[k] >= n) continue;
      double* out = w + static_cast<size_t>(index[k]) * K;
      double p = value[k];
      for (int m = 0; m < K; ++m) out[m] += p * x[m];
    }
  }
}

// The rows lo … hi−1 of W take their share of the columns of the given
// column blocks, in column order.
template <int kK, class V>
void ScatterPart(const ColumnLines& P, V value, int Karg, int lo, int hi, const std::vector<int>& columnBlocks,
                 const double* u, double* w) {
  const int K = kK > 0 ? kK : Karg;
  const int* index = P.index;
  const unsigned span = static_cast<unsigned>(hi - lo);
  for (int cb : columnBlocks)
    for (int j = cb * kRowBlock, jend = std::min(P.n, j + kRowBlock); j < jend; ++j) {
      const double* x = u + static_cast<size_t>(j) * K;
      for (int k = P.first[j], end = P.End(j); k < end; ++k) {
        const int r = index[k];
        if (static_cast<unsigned>(r - lo) >= span) continue;
        double* out = w + static_cast<size_t>(r) * K;
        const double p = value[k];
        for (int m = 0; m < K; ++m) out[m] += p * x[m];
      }
    }
}

// The parts of the plan side by side, each on its own rows.
template <class V>
void ScatterPartsOf(const ColumnLines& P, V value, const StepPlan& plan, int K, const double* u, double* w) {
#pragma omp parallel for schedule(static, 1) num_threads(plan.parts)
  for (int p = 0; p < plan.parts; ++p) {
    const int lo = plan.rowFrom[p], hi = plan.rowFrom[p + 1];
    if (K == 1)
      ScatterPart<1>(P, value, K, lo, hi, plan.columnBlocks[p], u, w);
    else
      ScatterPart<0>(P, value, K, lo, hi, plan.columnBlocks[p], u, w);
  }
}

// W += P·U over the plan's parts: one part alone scatters the columns as they
// come, several take their own rows each.
void ScatterParts(const ColumnLines& P, const StepPlan& plan, int K, const double* u, double* w) {
  if (plan.parts == 1) {
    OnValues(P, [&](auto value, auto guarded) { Scatter<decltype(guarded)::value>(P, value, K, u, w); });
    return;
  }
  OnValues(P, [&](auto value, auto) { ScatterPartsOf(P, value, plan, K, u, w); });
}

int Blocks(int n) { return (n + kRowBlock - 1) / kRowBlock; }

// Block b of rows after the scatter: its share of the dot products with P0
// into out[0..K−1], and the next step's reward term laid down in u.
template <int kK>
void FinishBlockOf(int b, int n, int Karg, const double* __restrict R, const double* __restrict P0,
                   const double* __restrict w, double* __restrict u, double* __restrict out) {
  const int K = kK > 0 ? kK : Karg;
  double sum[kK > 0 ? kK : kMaxOrders] = {};
  for (int r = b * kRowBlock, end = std::min(n, r + kRowBlock); r < end; ++r) {
    const double* now = w + static_cast<size_t>(r) * K;
    double* next = u + static_cast<size_t>(r) * K;
    for (int m = 0; m < K; ++m) sum[m] += P0[r] * now[m];
    next[0] = R[r];
    for (int m = 1; m < K; ++m) next[m] = R[r] * now[m - 1];
  }
  for (int m = 0; m < K; ++m) out[m] = sum[m];
}

// A fixed order count keeps the sums in registers.
void FinishBlock(int b, int n, int K, const double* R, const double* P0, const double* w, double* u,
                 double* out) {
  switch (K) {
    case 1: return FinishBlockOf<1>(b, n, K, R, P0, w, u, out);
    case 2: return FinishBlockOf<2>(b, n, K, R, P0, w, u, out);
    case 3: return FinishBlockOf<3>(b, n, K, R, P0, w, u, out);
    case 4: return FinishBlockOf<4>(b, n, K, R, P0, w, u, out);
    default: return FinishBlockOf<0>(b, n, K, R, P0, w, u, out);
  }
}

// The mean alone on one thread: the reward term is R itself, so the pass
// that forms the dot product and the next reward term folds into the
// scatter, where each u[j] is read once and then free.
template <bool kGuarded, class V>
double MeanScatter(const ColumnLines& P, V value, const double* R, const double* P0, double* u, double* w) {
  const int n = P.n;
  const int* index = P.index;
  double d = 0.0;
  for (int b = 0; b < n; b += kRowBlock) {
    double part = 0.0;
    for (int j = b, bend = std::min(n, b + kRowBlock); j < bend; ++j) {
      double x = u[j];
      u[j] = R[j];
      part += P0[j] * x;
      for (int k = P.first[j], end = P.End(j); k < end; ++k)
        if (!kGuarded || index[k] < n) w[index[k]] += value[k] * x;
    }
    d += part;
  }
  return d;
}

}  // namespace

void UniformizeLines(TSparseMatrixBasic<double>& Q, std::vector<double>& d, double q,
                     double (*diagonal)(double e, double q)) {
  Q.Rewrite([q](int, int, double v) { return v / q; });
  for (int i = 0; i < Q.Size(); ++i) d[i] = diagonal(d[i], q);
  Q.SetDiagonal(d.data(), Q.Size());
  Q.ReleaseInsertionAids();
}

void PowerSweep(const ColumnLines& P, const double* old, double* pi) {
  OnValues(P, [&](auto value, auto guarded) {
    for (int j = 0; j < P.n; ++j) pi[j] = Clamp(ColumnDot<decltype(guarded)::value>(P, value, j, old));
  });
}

void RelaxationSweep(const ColumnLines& P, double* pi, double omega) {
  OnValues(P, [&](auto value, auto guarded) {
    for (int j = 0; j < P.n; ++j)
      pi[j] = Clamp((1.0 - omega) * pi[j] + omega * ColumnDot<decltype(guarded)::value>(P, value, j, pi));
  });
}

double SweepResidual(const ColumnLines& P, const double* pi) {
  double worst = 0.0;
  OnValues(P, [&](auto value, auto) {
    for (int j = 0; j < P.n; ++j) worst = std::fmax(worst, std::fabs(ColumnDot<true>(P, value, j, pi) - pi[j]));
  });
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

StepPlan PlanMomentSteps(const ColumnLines& P, int M) {
  StepPlan plan;
  const int n = P.n, blocks = Blocks(n);
  plan.blockSums.assign(static_cast<size_t>(blocks) * std::max(M - 1, 1), 0.0);
  plan.parts = ThreadsFor(blocks);
  plan.rowFrom.assign(plan.parts + 1, n);
  for (int p = 0; p < plan.parts; ++p)
    plan.rowFrom[p] = std::min(n, static_cast<int>(static_cast<long long>(blocks) * p / plan.parts) * kRowBlock);
  plan.columnBlocks.assign(plan.parts, {});
  if (plan.parts == 1) return plan;
  std::vector<int> partOfBlock(blocks);
  for (int p = 0; p < plan.parts; ++p)
    for (int b = plan.rowFrom[p] / kRowBlock; b * kRowBlock < plan.rowFrom[p + 1]; ++b) partOfBlock[b] = p;
  std::vector<char> reads(static_cast<size_t>(blocks) * plan.parts, 0);  // [column block][part]
  for (int j = 0; j < n; ++j)
    for (int k = P.first[j], end = P.End(j); k < end; ++k)
      if (P.index[k] < n) reads[static_cast<size_t>(j / kRowBlock) * plan.parts + partOfBlock[P.index[k] / kRowBlock]] = 1;
  for (int cb = 0; cb < blocks; ++cb)
    for (int p = 0; p < plan.parts; ++p)
      if (reads[static_cast<size_t>(cb) * plan.parts + p]) plan.columnBlocks[p].push_back(cb);
  return plan;
}

double BlockDot(const double* P0, const double* u, int n) {
  double d = 0.0;
  for (int b = 0; b < n; b += kRowBlock) {
    double part = 0.0;
    for (int j = b, end = std::min(n, b + kRowBlock); j < end; ++j) part += P0[j] * u[j];
    d += part;
  }
  return d;
}

// The columns are taken in order, so every row sums its terms by increasing
// column. The pass that forms the dot products also lays down the next
// step's reward term, in the buffer the old vectors leave free.
void MomentStep(const ColumnLines& P, StepPlan& plan, const double* R, const double* P0, int M,
                std::vector<double>& U, std::vector<double>& W, double* dot) {
  const int n = P.n;
  const int K = M - 1;  // stored orders 1 … M−1; U^(0) = 1 is implicit
  double* u = U.data();
  double* w = W.data();
  ScatterParts(P, plan, K, u, w);
  const int blocks = Blocks(n);
  double* sums = plan.blockSums.data();
  if (plan.parts == 1) {
    for (int b = 0; b < blocks; ++b) FinishBlock(b, n, K, R, P0, w, u, sums + static_cast<size_t>(b) * K);
  } else {
#pragma omp parallel for schedule(static) num_threads(plan.parts)
    for (int b = 0; b < blocks; ++b) FinishBlock(b, n, K, R, P0, w, u, sums + static_cast<size_t>(b) * K);
  }
  for (int m = 0; m < K; ++m) dot[m + 1] = 0.0;
  for (int b = 0; b < blocks; ++b)
    for (int m = 0; m < K; ++m) dot[m + 1] += sums[static_cast<size_t>(b) * K + m];
  U.swap(W);
}

double MeanStep(const ColumnLines& P, StepPlan& plan, const double* R, const double* P0,
                std::vector<double>& U, std::vector<double>& W) {
  double* u = U.data();
  double* w = W.data();
  const int n = P.n;
  double d = 0.0;
  if (plan.parts == 1) {
    d = OnValues(P, [&](auto value, auto guarded) {
      return MeanScatter<decltype(guarded)::value>(P, value, R, P0, u, w);
    });
  } else {
    // Every part has read its columns of U before any row of U is replaced.
    ScatterParts(P, plan, 1, u, w);
    const int blocks = Blocks(n);
    double* sums = plan.blockSums.data();
#pragma omp parallel for schedule(static) num_threads(plan.parts)
    for (int b = 0; b < blocks; ++b) {
      double part = 0.0;
      for (int j = b * kRowBlock, end = std::min(n, j + kRowBlock); j < end; ++j) {
        part += P0[j] * u[j];
        u[j] = R[j];
      }
      sums[b] = part;
    }
    for (int b = 0; b < blocks; ++b) d += sums[b];
  }
  U.swap(W);
  return d;
}
