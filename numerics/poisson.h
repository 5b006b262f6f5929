// Poisson weights and the truncation point of uniformization, in log space,
// for every solver of the suite (moment tools, Zenthor, distribution tools).
// Nothing here prints: callers report what the search returns.
#pragma once

/* ln Pr(N = k) for N ~ Poisson(λ), with ln k! from lgamma (a running sum of
   logarithms drifts by k roundings, visible at q·t ~ 1e5); λ = 0 gives
   0 for k = 0 and −inf otherwise */
long double PoissonLogWeight(long double lambda, long long k);

/* Pr(N = k) for N ~ Poisson(λ) */
double PoissonWeight(double lambda, long long k);

enum PoissonStatus {
  kPoissonOk = 0,
  kPoissonTooManySteps = 1,  // the point lies beyond maxG
  kPoissonBadInput = 2,      // λ, d or eps not finite, or negative
};

/* *G = the smallest G ≥ n+1 whose bound A·Pr(N ≥ G−n−1) ≤ eps, N ~ Poisson(λ),
   A = λ^(n+1)·d^n (A = 1 when scaled is false). The tail is summed exactly
   from the far end toward the front. The work is bounded for every input:
   when G would exceed maxG, *G = maxG and kPoissonTooManySteps is returned. */
int PoissonTruncation(double lambda, double d, int n, double eps, bool scaled, long long maxG,
                      long long* G);

/* The truncation point held relative to the results: the smallest G' ≥ G
   such that, for every time point i (λ_i = lambda[i] > 0), PoissonTruncation's
   bound for n orders holds with eps·ρ_i, where ρ_i = min(1, ratio[i]) is the
   caller's smallest result over the unit its bound is stated in. A ratio
   still 0 asks for a bound tight[i] smaller by 1e-30 each call (tight: m
   factors, 1 on the first call); no bound goes below 1e-300. The callers'
   results only grow in size as the steps go on, so one call after the
   planned steps is enough once they are not 0. Time points beyond maxG keep G. */
long long PoissonRelativeTruncation(const double* lambda, int m, const double* ratio, int n, double d, double eps,
                                    bool scaled, long long G, long long maxG, double* tight);

/* ρ of a moment kernel's mean: its scaled first-order sum (the mean divided
   by d) over the unit of the bound, (λ·d) when unscaled (the largest reward
   times t), 1 when scaled */
inline double PoissonMeanRatio(double scaledMean, double lambda, double d, bool scaled) {
  const double size = scaledMean < 0.0 ? -scaledMean : scaledMean;
  return scaled ? size * d : size / lambda;
}
