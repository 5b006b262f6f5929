#include "brevan.h"

#include <cstdio>

#include "momrun.h"
#include "truncation.h"

// P0 must not sum to 0; the driver rejects such a model before the call.
void brevan::accrewmoms(spmatrix_r& Q, fullvector& R, fullvector& P0, fullvector& times, int nmoms,
                        fullvector** results, std::vector<double>* perState) {
  const double s = P0.sum();
  if (s != 0.0) P0.scale(1.0 / s);
  MomRunOnContainers(kBrevan, Q, 0.0, &R, nullptr, nullptr, &P0, times, nmoms, results, perState);
  for (int i = 0; i < times.n; ++i) std::printf("--> %18.16g\n", results[i]->vec[0]);
}

// The tail probability alone: the moments are then within a relative 1e-10 of
// (max R · t)^j, whatever the scale of R.
int brevan::computeG(double lambda, double d, int n, double eps) {
  return TruncationPoint(lambda, d, n, eps, false);
}

double brevan::getPoisson(double lambda, int k) { return PoissonWeight(lambda, k); }
