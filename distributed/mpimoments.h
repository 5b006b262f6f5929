// Moments of the reward accumulated in [0, t] of a first-order reward model
// (brevan's kernel) on a row-partitioned generator: a uniformization step is
// one product of P = I + Q/q with all orders at once (the orders interleaved
// per state, so one halo exchange serves them all), an entrywise update and
// one reduction of the sums with P0.
#pragma once

#include <petscmat.h>

#include <vector>

struct DistMomentsReport {
  double q = 0.0;  // uniformization rate: the largest exit rate
  double d = 0.0;  // reward scale: max |R| / q
  int steps = 0;   // truncation point G, the number of steps summed
  bool cut = false;  // G would exceed the largest int: the sum stops there
  double stepSeconds = 0.0;  // wall time of the step loop
  double stepCpuSeconds = 0.0;  // processor time of this rank in the step loop
};

// Called on every rank after step k of G.
typedef void (*DistProgress)(int k, int G);

/* Sets up the run: q, d and the truncation point G for the largest time (the
   same search as brevan's, the tail probability alone, eps 1e-10). Every rank
   gets the same values. G is 0 when q is 0. */
PetscErrorCode DistMomentsPlan(Mat Q, Vec R, const std::vector<double>& times, int nmoms,
                               DistMomentsReport* report);

/* res[i*(nmoms+1)+j] = E[X(times[i])^j] for P0 normalized to a total of 1
   (the caller normalizes it). Q is overwritten with P = I + Q/q, and R with
   the scaled rewards R/(d·q). The Poisson
   weights are computed on rank 0 and broadcast in blocks of steps. */
PetscErrorCode DistMomentsRun(Mat Q, Vec R, Vec P0, const std::vector<double>& times, int nmoms,
                              DistMomentsReport* report, DistProgress progress, std::vector<double>& res);
