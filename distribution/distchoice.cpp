#include "distchoice.h"

#include <cmath>

#include "distmodel.h"  // kKernelTail

namespace {

// Smallest gap between two neighbouring rates (classes are descending).
double smallestgap(const cvec& c) {
  double g = INFINITY;
  for (int k = 1; k < c.n; k++) g = std::fmin(g, c[k - 1] - c[k]);
  return g;
}

// The jumps that matter: the mean plus six standard deviations.
double highjumps(double lambda) { return lambda + 6 * std::sqrt(lambda); }

}  // namespace

double kestrumgrowth(const cvec& c, double lambda, double y) {
  if (c.n < 2 || !(y > c[c.n - 1]) || !(y < c[0])) return 0.0;
  // The truncated powers (y - c_k)^e over divided differences with gaps of
  // the smallest gap: terms of size (1 + (y - c_min) / gap)^n cancel.
  return highjumps(lambda) * std::log2(1.0 + (y - c[c.n - 1]) / smallestgap(c));
}

double mireltgrowth(const cvec& c, double lambda, double y) {
  if (c.n < 2 || !(y > c[c.n - 1]) || !(y < c[0])) return 0.0;
  // The side summed is the one with fewer classes; the coefficients grow
  // with the distance of its classes from the level over the gaps.
  int K = c.n, kstar = K;
  for (int k = 0; k < K; k++)
    if (c[k] <= y) {
      kstar = k;
      break;
    }
  bool below = (K - 1) / 2 < kstar;
  double reach = below ? y - c[K - 1] : c[0] - y;
  return highjumps(lambda) * std::log2(1.0 + reach / smallestgap(c));
}

double kernelerror(double roundoff, double growth) {
  return std::fmax(roundoff, std::ldexp(1.0, static_cast<int>(std::ceil(growth)) - 52)) + kKernelTail;
}

bool kernelresultsound(double p, double error) {
  const double rel = 1e-10;
  return error <= rel * std::fmin(p, 1.0 - p);
}
