// The state probabilities π(t) = P0·e^{Qt} by forward uniformization, and
// what follows from them at every time point: the moments of the reward
// rate R(X_t) and the probability of having reached a set of states by t.
// The kernel never prints; the driver reports what it returns.
#pragma once

#include <vector>

#include "csr.h"

enum TransientStatus {
  kTransientOk = 0,
  kTransientTooManySteps = 1,  // q·t asks for more steps than a run can count
  kTransientBadInput = 2,      // q·t not finite
};

struct TransientProblem {
  CsrMatrix* Q = nullptr;  // generator on entry; overwritten with P = I + Q/q
  const double* P0 = nullptr;  // sums to 1
  const double* R = nullptr;
  const double* times = nullptr;
  int m = 0;      // time points
  int nmoms = 0;  // orders 1..nmoms of R(X_t)
  // Optional: target[s] ≠ 0 marks the set whose reachability is asked; the
  // set is made absorbing in a second chain that runs beside the first.
  const unsigned char* target = nullptr;
  double* moments = nullptr;   // moments[i·nmoms + j−1] = E[R(X_{t_i})^j]
  double* reach = nullptr;     // with target: reach[i] = Pr(set reached by t_i)
  double* perState = nullptr;  // optional: perState[i·n + s] = π_s(t_i)
  // Probability left in the truncated Poisson tail: the per-state results
  // are within it; the target's probability and the moments are within it
  // relative to their own size (to max|R|^j for the moments), down to a tail
  // of 1e-300.
  double eps = 1e-12;
  // Set by the kernel.
  double q = 0.0;
  long long steps = 0;
};

// Fills the outputs; without computing, when q·t cannot be summed.
int TransientProbabilities(TransientProblem& pb);

// The most steps a run takes.
constexpr long long kTransientMaxSteps = 2147483646LL;
