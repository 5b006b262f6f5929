#include "truncation.h"

#include <cmath>
#include <limits>

#include "trule.h"

double PoissonWeight(double lambda, int k) {
  if (lambda <= 0.0) return k == 0 ? 1.0 : 0.0;
  double logFactorial = 0.0;
  for (int i = 2; i <= k; ++i) logFactorial += std::log(static_cast<double>(i));
  return std::exp(k * std::log(lambda) - logFactorial - lambda);
}

/* log(e^a + e^b), exact for a or b = -inf */
static long double LogAddExp(long double a, long double b) {
  if (a < b) std::swap(a, b);
  if (b == -std::numeric_limits<long double>::infinity()) return a;
  return a + std::log1p(std::exp(b - a));
}

/* ln Pr(N = k) for N ~ Poisson(λ), λ > 0 */
static long double LogWeight(long double lambda, long long k) {
  return k * std::log(lambda) - std::lgamma(static_cast<long double>(k) + 1.0L) - lambda;
}

/* First index m at which the tail Pr(N ≥ m) has dropped far below e^logLimit:
   past the mode, where the remaining terms shrink geometrically. */
static long long FarTailStart(long double lambda, long double logLimit) {
  long long m = static_cast<long long>(std::ceil(lambda)) + 1;
  long long step = 1 + static_cast<long long>(std::sqrt(lambda));
  for (;;) {
    long double ratio = lambda / (m + 1);  // ratio of consecutive weights beyond m
    long double logRest = LogWeight(lambda, m) - std::log1p(-ratio);
    if (logRest < logLimit - 40.0L) return m;
    m += step;
  }
}

/* Smallest m ≥ 0 with Pr(N ≥ m) ≤ e^logLimit: sums the tail from the far end
   toward the front, so tiny tails are exact instead of 1 − (rounded sum). */
static long long SmallestTailIndex(double lambda, long double logLimit) {
  if (logLimit >= 0.0L) return 0;  // Pr(N ≥ 0) = 1 already meets the bound
  long double lam = lambda;
  long long m = FarTailStart(lam, logLimit);
  long double logWeight = LogWeight(lam, m);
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

int TruncationPoint(double lambda, double d, int n, double eps, bool scaled) {
  long long G = n + 1;
  if (lambda > 0.0 && std::isfinite(lambda)) {
    // bound A·T with A = λ^(n+1)·d^n, compared in logarithms so A never overflows
    long double logA = 0.0L;
    if (scaled) {
      logA = (n + 1) * std::log(static_cast<long double>(lambda));
      if (n > 0) logA += n * std::log(static_cast<long double>(d > 0.0 ? d : 0.0));
    }
    long double logLimit = std::log(static_cast<long double>(eps)) - logA;
    if (!(scaled && n > 0 && d <= 0.0)) G += SmallestTailIndex(lambda, logLimit);
  }
  if (G > std::numeric_limits<int>::max()) {
    // Beyond 2^31 steps no kernel can run the sum anyway; say so rather than cut it quietly.
    G = std::numeric_limits<int>::max();
    Message("Warning: q*t is too large, the number of steps is cut at %d", static_cast<int>(G));
    Message("");
  }
  Message(" G=%d\n", static_cast<int>(G));
  return static_cast<int>(G);
}

int G_Calculation(double lambda, double d, int n, double eps) {
  return TruncationPoint(lambda, d, n, eps, true);
}

double Factorial(int n) {
  double logFactorial = 0.0;
  for (int i = 2; i <= n; ++i) logFactorial += std::log(static_cast<double>(i));
  return std::exp(logFactorial);
}

double PoissonDistribution(int k, double lambda) {
  // One-entry memory: consecutive k with the same mean cost one log pair each.
  static int lastCount = -10;
  static double lastMean = -10.0;
  static double lastLog = 0.0;
  if (lambda <= 0.0) return k == 0 ? 1.0 : 0.0;  // no events at all; memory untouched
  if (lambda == lastMean && k == lastCount + 1) {
    lastLog += std::log(lambda) - std::log(static_cast<double>(k));
  } else {
    double logFactorial = 0.0;
    for (int i = 2; i <= k; ++i) logFactorial += std::log(static_cast<double>(i));
    lastLog = k * std::log(lambda) - logFactorial - lambda;
    lastMean = lambda;
  }
  lastCount = k;
  return std::exp(lastLog);
}
