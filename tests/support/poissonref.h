// Poisson tails for the tests of truncation points, summed term by term in
// long double from directly evaluated terms (no recursion, no 1 − sum).
#pragma once

#include <cmath>

namespace poissonref {

// Pr(N ≥ m), N ~ Poisson(λ).
inline long double Tail(double lambda, long long m) {
  long double sum = 0.0L;
  for (long long i = m;; ++i) {
    long double term = std::exp(i * std::log(static_cast<long double>(lambda)) -
                                std::lgamma(static_cast<long double>(i) + 1.0L) - lambda);
    sum += term;
    if (i > lambda && term < sum * 1e-25L) break;
  }
  return sum;
}

}  // namespace poissonref
