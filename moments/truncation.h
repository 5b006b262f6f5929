// Poisson weights and the truncation point of uniformization, shared by every
// moment solver of the suite (the four moment tools and Zenthor).
#pragma once

#include "poisson.h"

// Truncation point: the smallest G ≥ n+1 whose bound A·Pr(N ≥ G−n−1) is at
// most eps, N ~ Poisson(λ), A = λ^(n+1)·d^n (A = 1 when scaled is false).
// The tail is computed exactly (no floor of rounding noise) and the search is
// not capped: G grows with λ as needed. λ = 0 gives n+1.
// Writes " G=%d\n" with the returned value to stderr.
int TruncationPoint(double lambda, double d, int n, double eps, bool scaled = true);

// Zenthor's names for the same services.
int G_Calculation(double lambda, double d, int n, double eps);
double Factorial(int n);
// Poisson probability of k events with mean λ.
double PoissonDistribution(int k, double lambda);
