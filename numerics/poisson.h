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
