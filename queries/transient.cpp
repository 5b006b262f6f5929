// One pass over the compressed rows per Poisson step carries v_k = P0·P^k
// (a scatter along the rows), and the dot products of v_k with the reward
// powers are taken on the way, so that the moments of every time point cost
// no second pass. With a target set, a second vector runs on the chain whose
// target states keep their probability.
#include "transient.h"

#include <algorithm>
#include <cmath>

#include "poisson.h"
#include "uniformization.h"

namespace {

// Poisson weights of step k for every time point; log k! once per step.
struct Weights {
  std::vector<long double> lambda, logLambda;
  std::vector<double> w;
  Weights(double q, const double* times, int m) : lambda(m), logLambda(m, 0.0L), w(m, 0.0) {
    for (int i = 0; i < m; ++i) {
      lambda[i] = static_cast<long double>(q) * times[i];
      if (lambda[i] > 0.0L) logLambda[i] = std::log(lambda[i]);
    }
  }
  // False when every weight of the step is 0 (before the bulk of all times).
  bool step(long long k) {
    const long double logFactorial = std::lgamma(static_cast<long double>(k) + 1.0L);
    bool any = false;
    for (size_t i = 0; i < w.size(); ++i) {
      if (lambda[i] <= 0.0L) w[i] = k == 0 ? 1.0 : 0.0;  // time 0 sees no jump
      else w[i] = static_cast<double>(std::exp(k * logLambda[i] - logFactorial - lambda[i]));
      any = any || w[i] != 0.0;
    }
    return any;
  }
};

}  // namespace

int TransientProbabilities(TransientProblem& pb) {
  CsrMatrix& P = *pb.Q;
  const int n = P.n, J = pb.nmoms, m = pb.m;
  std::fill(pb.moments, pb.moments + static_cast<size_t>(m) * J, 0.0);
  if (pb.reach) std::fill(pb.reach, pb.reach + m, 0.0);
  if (pb.perState) std::fill(pb.perState, pb.perState + static_cast<size_t>(m) * n, 0.0);
  double tmax = 0.0;
  for (int i = 0; i < m; ++i) tmax = std::max(tmax, pb.times[i]);
  // A chain without jumps stays where it starts: one step of weight 1.
  pb.q = CsrMaxExitRate(P);
  long long G = 1;
  if (pb.q > 0.0) {
    const int st = PoissonTruncation(pb.q * tmax, 1.0, 0, pb.eps, false, kTransientMaxSteps, &G);
    if (st == kPoissonTooManySteps) return kTransientTooManySteps;
    if (st != kPoissonOk) return kTransientBadInput;
    Uniformize(P, pb.q);
  }
  pb.steps = G;
  const bool target = pb.target != nullptr;
  std::vector<double> x(pb.P0, pb.P0 + n), y(n), z, zNext;
  if (target) z = x, zNext.assign(n, 0.0);
  Weights weights(pb.q, pb.times, m);
  std::vector<double> dot(J + 1);
  for (long long k = 0; k < G; ++k) {
    const bool weighted = weights.step(k);
    const bool last = k + 1 == G;
    std::fill(dot.begin(), dot.end(), 0.0);
    if (!last) std::fill(y.begin(), y.end(), 0.0);
    if (target && !last) std::fill(zNext.begin(), zNext.end(), 0.0);
    for (int s = 0; s < n; ++s) {
      const double xs = x[s];
      if (target) {
        const double zs = z[s];
        if (pb.target[s]) {
          dot[0] += zs;
          if (!last) zNext[s] += zs;
        } else if (zs != 0.0 && !last) {
          for (int e = P.ptr[s]; e < P.ptr[s + 1]; ++e) zNext[P.col[e]] += P.val[e] * zs;
        }
      }
      if (xs == 0.0) continue;
      if (weighted) {
        double power = xs;
        for (int j = 1; j <= J; ++j) power *= pb.R[s], dot[j] += power;
      }
      if (!last)
        for (int e = P.ptr[s]; e < P.ptr[s + 1]; ++e) y[P.col[e]] += P.val[e] * xs;
    }
    if (weighted)
      for (int i = 0; i < m; ++i) {
        const double w = weights.w[i];
        if (w == 0.0) continue;
        double* row = pb.moments + static_cast<size_t>(i) * J;
        for (int j = 1; j <= J; ++j) row[j - 1] += w * dot[j];
        if (target) pb.reach[i] += w * dot[0];
        if (pb.perState) {
          double* p = pb.perState + static_cast<size_t>(i) * n;
          for (int s = 0; s < n; ++s) p[s] += w * x[s];
        }
      }
    if (!last) {
      x.swap(y);
      if (target) z.swap(zNext);
    }
  }
  return kTransientOk;
}
