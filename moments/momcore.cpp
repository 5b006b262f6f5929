// Uniformization kernels of varlox, tarvik, quenta and brevan.
//
// All four sum, over the number k of Poisson events of rate q, the scaled
// moment vectors of the uniformized chain P = I + Q/q:
//   without loss factors: U_k[j] = P·U_{k-1}[j] + a∘U_{k-1}[j-1] + ½f∘U_{k-1}[j-2]
//   with loss factors: the paths still in their first state (U, a diagonal
//   recursion) and all paths together (W = U + V), so that the product with
//   P serves both families: P·V + P'·U = P·W − p∘U.
// A step is one pass over the compressed rows for all orders together; the
// entrywise terms and the dot products with P0 are fused into that pass.
#include "momcore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "poisson.h"
#include "threads.h"
#include "uniformization.h"

namespace {

const double kTruncationEps = 1e-10;

size_t BlockCount(int n) { return (static_cast<size_t>(n) + kRowBlock - 1) / kRowBlock; }

double AbsMax(const double* v, int n) {
  double m = 0.0;
  for (int i = 0; i < n; ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

double AbsMaxProduct(const double* x, const double* y, int n) {
  double m = 0.0;
  for (int i = 0; i < n; ++i) m = std::max(m, std::fabs(x[i] * y[i]));
  return m;
}

// Poisson weights of one step for every time point. log k! comes from lgammal
// at each step: a running sum of logarithms drifts by up to k rounding errors,
// which at q·t ~ 1e5 would be visible at the 1e-8 level of the moments.
struct PoissonRow {
  std::vector<long double> lambda;
  std::vector<long double> logLambda;
  std::vector<double> w;
};

void PoissonInit(PoissonRow& pr, double q, const double* times, int m) {
  pr.lambda.assign(m, 0.0L);
  pr.logLambda.assign(m, 0.0L);
  pr.w.assign(m, 0.0);
  for (int i = 0; i < m; ++i) {
    pr.lambda[i] = static_cast<long double>(q) * times[i];
    if (pr.lambda[i] > 0.0L) pr.logLambda[i] = std::log(pr.lambda[i]);
  }
}

void PoissonStep(PoissonRow& pr, int k) {
  long double logFactorial = std::lgamma(static_cast<long double>(k) + 1.0L);
  for (size_t i = 0; i < pr.w.size(); ++i) {
    if (pr.lambda[i] <= 0.0L) {
      pr.w[i] = k == 0 ? 1.0 : 0.0;  // a time point 0 sees no events
      continue;
    }
    long double lw = k * pr.logLambda[i] - logFactorial - pr.lambda[i];
    pr.w[i] = static_cast<double>(std::exp(lw));
  }
}

// res[i][j] += wsum[j]·w[i] for the orders j in [jfrom, jto].
void Accumulate(double* res, int m, int J, const PoissonRow& pr, const double* wsum, int jfrom,
                int jto) {
  for (int i = 0; i < m; ++i) {
    double* row = res + static_cast<size_t>(i) * (J + 1);
    for (int j = jfrom; j <= jto; ++j) row[j] += wsum[j] * pr.w[i];
  }
}



// Undo the scaling of the carried vectors once: order j times j!·d^j.
void ScaleByFactorial(double* res, int m, int J, double d) {
  double factor = 1.0;
  for (int j = 0; j <= J; ++j) {
    if (j > 0) factor *= j * d;
    for (int i = 0; i < m; ++i) res[static_cast<size_t>(i) * (J + 1) + j] *= factor;
  }
}

// Moments of the reward of paths that stay in their first state up to t:
// Σ_s P0(s)·e^{−ν_s t}·E[X^j] with X ~ N(R_s t, S_s t) (S null: X = R_s t).
// out[i][s][j] += w[i]·X[s][j]: each state on its own instead of the dot with P0 (the
// per-state moments); X has J1 orders per state, out has J+1.
void AccumulatePerState(double* out, int m, int n, int J, const PoissonRow& pr, const double* X,
                        int Jc) {
  // Order 0 is 1 in every state; X carries orders 1..Jc, Jc per state.
  const int threads = ThreadsFor(BlockCount(n));
  for (int i = 0; i < m; ++i) {
    const double w = pr.w[i];
    if (w == 0.0) continue;
    double* block = out + static_cast<size_t>(i) * n * (J + 1);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int s = 0; s < n; ++s) {
      double* row = block + static_cast<size_t>(s) * (J + 1);
      const double* xs = X + static_cast<size_t>(s) * Jc;
      row[0] += w;
      for (int j = 0; j < Jc; ++j) row[j + 1] += w * xs[j];
    }
  }
}

// The paths that stay in their first state, for a start in each state.
void StayMomentsPerState(const MomProblem& pb, const std::vector<double>& exitRate,
                         const double* S, double* out) {
  const int J = pb.nmoms, n = pb.Q->n;
  for (int i = 0; i < pb.m; ++i) {
    const double t = pb.times[i];
    for (int s = 0; s < n; ++s) {
      const double mean = pb.R[s] * t, var = S ? S[s] * t : 0.0;
      const double stay = std::exp(-exitRate[s] * t);
      double* row = out + (static_cast<size_t>(i) * n + s) * (J + 1);
      double prev2 = 0.0, prev = 1.0;
      row[0] = stay;
      for (int j = 1; j <= J; ++j) {
        const double mom = mean * prev + (j >= 2 ? (j - 1) * var * prev2 : 0.0);
        row[j] = stay * mom;
        prev2 = prev, prev = mom;
      }
    }
  }
}

void StayMoments(const MomProblem& pb, const std::vector<double>& exitRate, const double* S,
                 double* out) {
  const int J = pb.nmoms;
  std::vector<double> mom(J + 1);
  std::fill(out, out + static_cast<size_t>(pb.m) * (J + 1), 0.0);
  for (int i = 0; i < pb.m; ++i) {
    const double t = pb.times[i];
    double* row = out + static_cast<size_t>(i) * (J + 1);
    for (int s = 0; s < pb.Q->n; ++s) {
      if (pb.P0[s] == 0.0) continue;
      const double mean = pb.R[s] * t, var = S ? S[s] * t : 0.0;
      const double stay = pb.P0[s] * std::exp(-exitRate[s] * t);
      for (int j = 0; j <= J; ++j) {
        mom[j] = j == 0 ? 1.0 : mean * mom[j - 1] + (j >= 2 ? (j - 1) * var * mom[j - 2] : 0.0);
        row[j] += stay * mom[j];
      }
    }
  }
}

// Scaled rate vectors of one run.
struct Rates {
  std::vector<double> a, b, f, fh, p;  // f and fh carry the factor ½
};

// Order 0 needs no carrying: P is stochastic, so P·1 = 1 at every step and
// the order-0 vector of all paths stays 1. The carried vectors hold orders
// 1..J, interleaved: order o of state i at [i·J + o−1], so one pass over the
// matrix serves every order and a gathered state brings all its orders in one
// cache line. With loss factors U is carried as well, orders 0..J, at [i·(J+1) + o].
//
// Dot products with P0: fused into the pass when P0 is dense, otherwise
// summed afterwards over its non-zero entries (usually one state).
struct InitialMass {
  const double* p0 = nullptr;  // read by the steps when dense
  std::vector<int> nz;         // states with P0 ≠ 0
  std::vector<double> nzValue;  // their P0, so that a sparse P0 is not read again
  double total = 0.0;   // Σ P0, the order-0 dot product
  bool dense = false;
};

InitialMass MakeInitialMass(const double* P0, int n) {
  InitialMass im;
  im.p0 = P0;
  for (int i = 0; i < n; ++i) {
    im.total += P0[i];
    if (P0[i] != 0.0) im.nz.push_back(i);
  }
  im.dense = static_cast<int>(im.nz.size()) > n / 16;
  for (int s : im.nz) im.nzValue.push_back(P0[s]);
  return im;
}

// sum[j] += Σ_s P0(s)·V[s·stride + j] for j < count, over the states with P0 ≠ 0.
void SparseDot(const InitialMass& im, const double* V, int stride, int count, double* sum) {
  for (size_t k = 0; k < im.nz.size(); ++k) {
    const size_t s = static_cast<size_t>(im.nz[k]);
    for (int j = 0; j < count; ++j) sum[j] += im.nzValue[k] * V[s * stride + j];
  }
}

// Everything one step needs besides the vectors.
struct StepArgs {
  const CsrMatrix* P;
  const Rates* r;
  const InitialMass* im;
  int J;  // carried orders
  double* wsum;  // J+1 dot products with P0 of all paths
  double* usum;  // J+1 dot products of U (loss factors)
  double* blockSums;  // per block of rows: its share of the dot products
};


namespace generic {
#include "momcore_step.inc"
}  // namespace generic

// The same steps with AVX2: four orders per instruction instead of two. No
// FMA, so both give the same sums to the last bit.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define MOMCORE_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2 {
#include "momcore_step.inc"
}  // namespace avx2
#pragma GCC pop_options
#endif

bool forceGenericSteps = false;

#ifdef MOMCORE_AVX2
bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has && !forceGenericSteps;
}
#endif

using RewardStepFn = generic::RewardStepFn;
using LossStepFn = generic::LossStepFn;

RewardStepFn RewardStepOf(int J) {
#ifdef MOMCORE_AVX2
  if (HasAvx2()) return avx2::RewardStepOf(J);
#endif
  return generic::RewardStepOf(J);
}

LossStepFn LossStepOf(int J) {
#ifdef MOMCORE_AVX2
  if (HasAvx2()) return avx2::LossStepOf(J);
#endif
  return generic::LossStepOf(J);
}


// After the planned steps: more where the mean is small against the unit its
// truncation bound is stated in (see PoissonRelativeTruncation). The mean
// alone: the bound of a higher order, stated in the largest reward to that
// power, would ask a model with a few large rewards for many more steps.
int RelativeSteps(const MomVariant& v, MomProblem& pb, const PoissonRow& pr, int J, int G,
                  std::vector<double>& tight) {
  std::vector<double> lambda(pb.m), ratio(pb.m);
  for (int i = 0; i < pb.m; ++i) {
    lambda[i] = static_cast<double>(pr.lambda[i]);
    ratio[i] = PoissonMeanRatio(pb.res[static_cast<size_t>(i) * (pb.nmoms + 1) + 1], lambda[i], pb.d,
                                !v.tailTruncation);
  }
  const long long wanted = PoissonRelativeTruncation(lambda.data(), pb.m, ratio.data(), J, pb.d, kTruncationEps,
                                                     !v.tailTruncation, G, kMomMaxSteps, tight.data());
  pb.steps = static_cast<int>(wanted);
  pb.wantedSteps = std::max(pb.wantedSteps, wanted);
  return pb.steps;
}

void RewardLoop(const MomVariant& v, const CsrMatrix& P, const Rates& r, bool second, MomProblem& pb, int J, int G,
                PoissonRow& pr, MomObserver& obs) {
  const int n = P.n;
  // The inputs may go before the carried vectors come.
  const InitialMass im = MakeInitialMass(pb.P0, n);
  if (pb.inputsRead) pb.inputsRead(im.dense);
  std::vector<double> X(static_cast<size_t>(n) * J, 0.0), Y(X.size()), wsum(J + 1);
  std::vector<double> blockSums(BlockCount(n) * J);
  const StepArgs s{&P, &r, &im, J, wsum.data(), nullptr, blockSums.data()};
  const RewardStepFn step = RewardStepOf(J);
  std::vector<double> tight(pb.m, 1.0);
  for (int k = 1; k <= G; ++k) {
    std::fill(wsum.begin(), wsum.end(), 0.0);
    wsum[0] = im.total;
    if (J > 0) {
      step(second, s, X.data(), Y.data());
      if (!im.dense) SparseDot(im, Y.data(), J, J, wsum.data() + 1);
      std::swap(X, Y);
    }
    PoissonStep(pr, k);
    Accumulate(pb.res, pb.m, pb.nmoms, pr, wsum.data(), 0, J);
    if (pb.perState) AccumulatePerState(pb.perState, pb.m, n, pb.nmoms, pr, X.data(), J);
    if (k == G && J > 0) G = RelativeSteps(v, pb, pr, J, G, tight);
    obs.step(k, G);
  }
}

// Loss factors alone: W·P0 from step 0 on. With exactStay: (W − U)·P0, the
// paths with at least one transition, from step j+1 on (the closed form
// covers the rest).
void LossLoop(const MomVariant& v, const CsrMatrix& P, const Rates& r, bool second, MomProblem& pb,
              int J, int G, PoissonRow& pr, MomObserver& obs) {
  const int n = P.n, J1 = J + 1;
  const InitialMass im = MakeInitialMass(pb.P0, n);
  if (pb.inputsRead) pb.inputsRead(im.dense);
  std::vector<double> X(static_cast<size_t>(n) * J, 0.0), Y(X.size());
  std::vector<double> U(static_cast<size_t>(n) * J1, 0.0);
  std::vector<double> wsum(J1), usum(J1), blockSums(BlockCount(n) * (J + J1));
  for (int i = 0; i < n; ++i) U[static_cast<size_t>(i) * J1] = 1.0;
  const StepArgs s{&P, &r, &im, J, wsum.data(), usum.data(), blockSums.data()};
  const LossStepFn step = LossStepOf(J);
  std::vector<double> tight(pb.m, 1.0);
  for (int k = 1; k <= G; ++k) {
    std::fill(wsum.begin(), wsum.end(), 0.0);
    std::fill(usum.begin(), usum.end(), 0.0);
    wsum[0] = im.total;
    if (J > 0) {
      step(second, s, X.data(), Y.data(), U.data());
      std::swap(X, Y);
    } else {
      for (int i = 0; i < n; ++i) {
        U[i] *= r.p[i];
        if (im.dense) usum[0] += U[i] * im.p0[i];
      }
    }
    if (!im.dense) {
      SparseDot(im, X.data(), J, J, wsum.data() + 1);
      SparseDot(im, U.data(), J1, J1, usum.data());
    }
    if (v.exactStay)
      for (int j = 0; j < J1; ++j) wsum[j] -= usum[j];
    PoissonStep(pr, k);
    Accumulate(pb.res, pb.m, pb.nmoms, pr, wsum.data(), 0,
               v.exactStay ? std::min(J, k - 1) : J);
    if (k == G && J > 0) G = RelativeSteps(v, pb, pr, J, G, tight);
    obs.step(k, G);
  }
}

void ComputeRates(const MomVariant& v, const MomProblem& pb, const CsrMatrix& P, double d, double q,
                  bool second, Rates& r) {
  const int n = P.n;
  const double inv = d > 0.0 ? 1.0 / (d * q) : 0.0;
  const double inv2 = d > 0.0 ? 1.0 / (d * d * q) : 0.0;
  r.a.assign(n, 0.0);
  for (int i = 0; i < n; ++i) r.a[i] = pb.R[i] * inv;
  if (second) {
    r.f.assign(n, 0.0);
    for (int i = 0; i < n; ++i) r.f[i] = 0.5 * pb.S[i] * inv2;
  }
  if (!v.lossFactors) return;
  r.b.assign(n, 0.0);
  r.p.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    const double alpha = pb.Alpha ? pb.Alpha[i] : 1.0;
    r.b[i] = r.a[i] * alpha;
    r.p[i] = P.Diagonal(i);
  }
  if (r.f.empty()) return;
  // A lost visit keeps Alpha of its drift and Alpha² of its variance.
  r.fh.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    const double alpha = pb.Alpha ? pb.Alpha[i] : 1.0;
    r.fh[i] = r.f[i] * alpha * alpha;
  }
}

// Largest reward magnitude that the carried vectors are scaled by. Magnitudes
// rather than maxima keep the scaled rates within [−1, 1] for negative rewards.
double RewardScale(const MomVariant& v, const MomProblem& pb) {
  const int n = pb.Q->n;
  double top = AbsMax(pb.R, n);
  if (pb.S && v.variance) top = std::max(top, AbsMax(pb.S, n));
  if (pb.Alpha && v.lossFactors)
    top = std::max(top, AbsMaxProduct(pb.R, pb.Alpha, n));
  return top;
}

bool HasSecondOrder(const MomVariant& v, const MomProblem& pb) {
  if (!pb.S || !v.variance) return false;
  for (int i = 0; i < pb.Q->n; ++i)
    if (pb.S[i] != 0.0) return true;
  return false;
}

}  // namespace

void MomForceGenericSteps(bool on) { forceGenericSteps = on; }

MomVariant VariantOf(MomKind kind) {
  MomVariant v;
  v.variance = kind == kVarlox || kind == kQuenta;
  v.lossFactors = kind == kVarlox || kind == kTarvik;
  v.exactStay = kind == kTarvik;
  v.tailTruncation = kind == kBrevan;
  return v;
}

int AccumulatedRewardMoments(MomKind kind, MomProblem& pb, MomObserver* observer) {
  return AccumulatedRewardMoments(VariantOf(kind), pb, observer);
}

int AccumulatedRewardMoments(const MomVariant& v, MomProblem& pb, MomObserver* observer) {
  MomObserver silent;
  MomObserver& obs = observer ? *observer : silent;
  obs.started();
  CsrMatrix& Q = *pb.Q;
  const int J = pb.nmoms;
  std::fill(pb.res, pb.res + static_cast<size_t>(pb.m) * (J + 1), 0.0);
  // The larger of the given rate floor and the largest exit rate keeps P
  // stochastic (no negative diagonal) for every kind.
  const double q =
      std::max(CsrMaxExitRate(Q), v.lossFactors ? pb.qFloor : 0.0);
  const double top = RewardScale(v, pb);
  const double d = q > 0.0 ? top / q : 0.0;
  pb.q = q;
  pb.d = d;
  pb.steps = 0;
  pb.wantedSteps = 0;
  obs.rates(q, d);
  const double* S = v.variance ? pb.S : nullptr;
  // The exit rates serve the closed forms of a stay alone: only the chains
  // without transitions and the kinds with an exact stay hold them.
  std::vector<double> exitRate;
  if (q == 0.0 || v.exactStay) ExitRates(Q, exitRate);
  const bool perState = pb.perState && !v.lossFactors;
  if (perState) std::fill(pb.perState, pb.perState + static_cast<size_t>(pb.m) * Q.n * (J + 1), 0.0);
  if (q == 0.0) {
    // No transitions: every path stays in its first state, P = I, and the
    // moments are those of the reward of one endless visit.
    StayMoments(pb, exitRate, S, pb.res);
    if (perState) StayMomentsPerState(pb, exitRate, S, pb.perState);
    return kMomOk;
  }
  std::vector<double> stay;
  if (v.exactStay) {
    stay.resize(static_cast<size_t>(pb.m) * (J + 1));
    StayMoments(pb, exitRate, nullptr, stay.data());
    std::vector<double>().swap(exitRate);
  }
  double tmax = 0.0;
  for (int i = 0; i < pb.m; ++i) tmax = std::max(tmax, pb.times[i]);
  // Without any reward the moments of order ≥ 1 are exactly 0: carry order 0 only.
  const int Jrun = d > 0.0 ? J : 0;
  long long wanted = 0;
  const int status = PoissonTruncation(q * tmax, d, Jrun, kTruncationEps, !v.tailTruncation,
                                       kMomMaxSteps, &wanted);
  pb.wantedSteps = wanted;
  if (status == kPoissonBadInput) return kMomBadInput;
  if (status == kPoissonTooManySteps) return kMomTooManySteps;
  const int G = static_cast<int>(wanted);
  pb.steps = G;
  obs.planned(G);
  Uniformize(Q, q);
  const bool second = HasSecondOrder(v, pb);
  Rates r;
  ComputeRates(v, pb, Q, d, q, second, r);
  PoissonRow pr;
  PoissonInit(pr, q, pb.times, pb.m);
  if (!v.exactStay) {
    // Step 0: only order 0 is non-zero, U_0[0] = 1.
    std::vector<double> w0(J + 1, 0.0);
    for (int i = 0; i < Q.n; ++i) w0[0] += pb.P0[i];
    PoissonStep(pr, 0);
    Accumulate(pb.res, pb.m, J, pr, w0.data(), 0, 0);
    if (perState) AccumulatePerState(pb.perState, pb.m, Q.n, J, pr, nullptr, 0);
  }
  if (!v.lossFactors)
    RewardLoop(v, Q, r, second, pb, Jrun, G, pr, obs);
  else
    LossLoop(v, Q, r, second, pb, Jrun, G, pr, obs);
  ScaleByFactorial(pb.res, pb.m, J, d);
  if (perState) ScaleByFactorial(pb.perState, pb.m * Q.n, J, d);
  for (size_t e = 0; e < stay.size(); ++e) pb.res[e] += stay[e];
  return kMomOk;
}
