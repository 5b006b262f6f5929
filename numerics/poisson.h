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

/* The truncation point held relative to the mean: the smallest G' ≥ G such
   that, for every time point i (λ_i = lambda[i]), PoissonTruncation's bound
   for n orders holds with eps·ρ_i, where ρ_i ≤ 1 is the ratio of the mean
   to the unit its bound is stated in: (λ_i·d) when unscaled (the largest
   reward times t), 1 when scaled. mean[i·stride] is the scaled first-order
   sum of time point i (the mean divided by d, as the moment kernels carry
   it). A mean still 0 asks for a bound tight[i] smaller by 1e-30 each call
   (tight: m factors, 1 on the first call), down to a bound of 1e-300; the
   mean only grows as the steps go on, so one call after the planned steps
   is enough once it is not 0. Time points beyond maxG keep G. */
long long PoissonRelativeTruncation(const double* lambda, int m, const double* mean, int stride, int n, double d,
                                    double eps, bool scaled, long long G, long long maxG, double* tight);
