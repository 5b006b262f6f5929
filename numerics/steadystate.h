// Stationary distribution of a large continuous-time Markov chain by
// multilevel aggregation: Gauss-Seidel smoothing on πQ = 0, and a W-cycle
// over coarse chains whose states are aggregates of the finer ones. A coarse
// chain is the generator lumped with the current iterate as weights, so every
// level is again a generator and the exact π is a fixed point of the cycle.
#pragma once

#include <cstdint>

// A generator by columns, as the rule-driven solvers keep it: column j lists
// the rates Q(r, j) into j with the source r as index, its diagonal entry
// −(exit rate of j) among them. Every index lies below n. Without value, the
// rate of entry k is table[vix[k]] (a table of the distinct rates); without
// count, the columns lie one after the other and first has n + 1 entries.
struct GeneratorColumns {
  int n = 0;
  const int* first = nullptr;  // column j: entries first[j] … first[j] + count[j] − 1
  const int* count = nullptr;
  const int* index = nullptr;
  const double* value = nullptr;
  const std::uint16_t* vix = nullptr;
  const double* table = nullptr;
  double Value(int k) const { return value != nullptr ? value[k] : table[vix[k]]; }
  int End(int j) const { return count != nullptr ? first[j] + count[j] : first[j + 1]; }
};

struct MultilevelSettings {
  int threads = 1;            // OpenMP threads; results do not depend on it
  int cycleLimit = 300;       // W-cycles before the run counts as not converged
  double residualLimit = 1e-10;  // max_j |(πQ)_j| / (largest exit rate) for convergence
  int parallelStates = 1 << 13;  // levels with fewer states run on one thread (too little to share)
  // The smallest probability held to the relative balance; below 1e-12 the
  // smaller states are held too once the larger ones are, at more cycles.
  double smallest = 1e-12;
};

enum MultilevelStatus { kMultilevelConverged = 0, kMultilevelNotConverged = 1, kMultilevelUnsuitable = 2 };

struct MultilevelReport {
  int status = kMultilevelUnsuitable;
  int cycles = 0;
  int levels = 0;
  int coarsest = 0;        // states of the coarsest chain
  double residual = 0.0;   // max_j |(πQ)_j| / (largest exit rate), π normalised
  double balance = 0.0;    // max |(πQ)_j| / (π_j·exit rate of j) over π_j ≥ smallest
};

/* π of the chain Q into pi (n entries, normalised to sum 1). pi holds the
   start vector on entry (positive entries; the uniform one will do).
   Converged: the residual within residualLimit and every state above 1e-12
   (or above settings.smallest, when lower) balanced to 1e-9 of its own flow
   (or that balance settled at rounding).
   Not converged: pi holds the last iterate, normalised. A state
   without an exit makes the method unsuitable (kMultilevelUnsuitable, pi
   untouched): the caller solves such chains another way. */
MultilevelReport MultilevelSteadyState(const GeneratorColumns& Q, const MultilevelSettings& settings, double* pi);

/* max_j |(πQ)_j| / (largest exit rate), for any thread count the same value */
double GeneratorResidual(const GeneratorColumns& Q, const double* pi, int threads);

/* Σ x_i, summed in a fixed order of blocks whatever the thread count */
double FixedOrderSum(const double* x, int n, int threads);
