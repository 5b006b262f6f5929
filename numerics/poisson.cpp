#include "poisson.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

long double PoissonLogWeight(long double lambda, long long k) {
  if (lambda <= 0.0L) return k == 0 ? 0.0L : -std::numeric_limits<long double>::infinity();
  return k * std::log(lambda) - std::lgamma(static_cast<long double>(k) + 1.0L) - lambda;
}

double PoissonWeight(double lambda, long long k) {
  return static_cast<double>(std::exp(PoissonLogWeight(lambda, k)));
}

/* log(e^a + e^b), exact for a or b = -inf */
static long double LogAddExp(long double a, long double b) {
  if (a < b) std::swap(a, b);
  if (b == -std::numeric_limits<long double>::infinity()) return a;
  return a + std::log1p(std::exp(b - a));
}

/* First index m at which the tail Pr(N ≥ m) has dropped far below e^logLimit:
   past the mode, where the remaining terms shrink geometrically. The steps
   grow with √λ, so the walk ends after O(√λ·(−logLimit)) / √λ iterations;
   beyond maxG it stops and returns maxG + 1. */
static long long FarTailStart(long double lambda, long double logLimit, long long maxG) {
  if (lambda >= static_cast<long double>(maxG)) return maxG + 1;  // the mode alone lies beyond
  long long m = static_cast<long long>(std::ceil(lambda)) + 1;
  const long long step = 1 + static_cast<long long>(std::sqrt(lambda));
  for (;;) {
    if (m > maxG) return maxG + 1;
    long double ratio = lambda / (m + 1);  // ratio of consecutive weights beyond m
    long double logRest = PoissonLogWeight(lambda, m) - std::log1p(-ratio);
    if (logRest < logLimit - 40.0L) return m;
    m += step;
  }
}

/* Smallest m ≥ 0 with Pr(N ≥ m) ≤ e^logLimit, or maxG + 1 when it is larger */
static long long SmallestTailIndex(double lambda, long double logLimit, long long maxG) {
  if (logLimit >= 0.0L) return 0;  // Pr(N ≥ 0) = 1 already meets the bound
  const long double lam = lambda;
  long long m = FarTailStart(lam, logLimit, maxG);
  if (m > maxG) return maxG + 1;
  long double logWeight = PoissonLogWeight(lam, m);
  long double logTail = logWeight;  // the neglected rest is below e^-40 of the bound
  while (m > 0) {
    // step down: w(m-1) = w(m)·m/λ
    logWeight += std::log(static_cast<long double>(m)) - std::log(lam);
    long double next = LogAddExp(logTail, logWeight);
    if (next > logLimit) return m;
    logTail = next;
    --m;
  }
  return 0;
}

int PoissonTruncation(double lambda, double d, int n, double eps, bool scaled, long long maxG,
                      long long* G) {
  *G = n + 1;
  if (!std::isfinite(lambda) || !std::isfinite(d) || !(eps > 0.0) || !std::isfinite(eps) ||
      lambda < 0.0 || n < 0)
    return kPoissonBadInput;
  if (*G > maxG) {
    *G = maxG;
    return kPoissonTooManySteps;
  }
  if (lambda == 0.0 || (scaled && n > 0 && d <= 0.0)) return kPoissonOk;
  // bound A·T with A = λ^(n+1)·d^n, compared in logarithms so A never overflows
  long double logA = 0.0L;
  if (scaled) {
    logA = (n + 1) * std::log(static_cast<long double>(lambda));
    if (n > 0) logA += n * std::log(static_cast<long double>(d));
  }
  const long double logLimit = std::log(static_cast<long double>(eps)) - logA;
  const long long tail = SmallestTailIndex(lambda, logLimit, maxG - (n + 1));
  if (tail > maxG - (n + 1)) {
    *G = maxG;
    return kPoissonTooManySteps;
  }
  *G += tail;
  return kPoissonOk;
}

long long PoissonRelativeTruncation(const double* lambda, int m, const double* ratio, int n, double d, double eps,
                                    bool scaled, long long G, long long maxG, double* tight) {
  for (int i = 0; i < m; ++i) {
    if (!(lambda[i] > 0.0)) continue;
    double factor = ratio[i] > 0.0 ? std::min(1.0, ratio[i]) : (tight[i] *= 1e-30);
    factor = std::max(factor, 1e-300 / eps);
    long long Gi = G;
    if (PoissonTruncation(lambda[i], d, n, eps * factor, scaled, maxG, &Gi) == kPoissonOk) G = std::max(G, Gi);
  }
  return G;
}
