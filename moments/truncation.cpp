#include "truncation.h"

#include <limits>

#include "poisson.h"
#include "console.h"

int TruncationPoint(double lambda, double d, int n, double eps, bool scaled) {
  long long G = 0;
  const int status =
      PoissonTruncation(lambda, d, n, eps, scaled, std::numeric_limits<int>::max(), &G);
  if (status == kPoissonTooManySteps) {
    // Beyond 2^31 steps no kernel can run the sum anyway; say so rather than cut it quietly.
    Message("Warning: q*t is too large, the number of steps is cut at %d", static_cast<int>(G));
    Message("");
  }
  Message(" G=%d\n", static_cast<int>(G));
  return static_cast<int>(G);
}
