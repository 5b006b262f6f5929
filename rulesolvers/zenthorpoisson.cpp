/*
 * Gives Zenthor's names to the shared Poisson routines: a truncation point that is also printed,
 * n! through lgamma, and one Poisson weight.
 */
#include "zenthorpoisson.h"

#include <climits>
#include <cmath>

#include "console.h"
#include "poisson.h"

int G_Calculation(double lambda, double d, int n, double eps) {
  long long G = 0;
  PoissonTruncation(lambda, d, n, eps, true, INT_MAX, &G);
  Message(" G=%d\n", static_cast<int>(G));
  return static_cast<int>(G);
}

// lgamma(n + 1) is ln n!, so a large n gives infinity.
double Factorial(int n) { return std::exp(std::lgamma(n + 1.0)); }

double PoissonDistribution(int k, double lambda) { return PoissonWeight(lambda, k); }
