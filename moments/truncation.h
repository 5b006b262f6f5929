// The truncation point of uniformization as the moment tools' solver classes
// report it (computeG): the search itself is the core's PoissonTruncation.
#pragma once

#include "poisson.h"

// Truncation point: the smallest G ≥ n+1 whose bound A·Pr(N ≥ G−n−1) is at
// most eps, N ~ Poisson(λ), A = λ^(n+1)·d^n (A = 1 when scaled is false).
// The tail is computed exactly (no floor of rounding noise) and the search is
// not capped: G grows with λ as needed. λ = 0 gives n+1.
// Writes " G=%d\n" with the returned value to stderr.
int TruncationPoint(double lambda, double d, int n, double eps, bool scaled = true);
