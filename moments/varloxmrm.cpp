#include "varloxmrm.h"

#include "momrun.h"
#include "truncation.h"

// q is the larger of the largest total rate into a state (the row sums kept
// while loading) and the largest exit rate, so that P stays stochastic.
void varloxmrm::accrewmoms(spmatrix_spec& Q, fullvector& R, fullvector& S, fullvector& Alpha,
                           fullvector& P0, fullvector& times, int nmoms, fullvector** results) {
  double qIn = Q.rowsum ? Q.maxrowsum() : 0.0;
  if (Q.rowsum) Q.freerowsum();
  MomRunOnContainers(kVarlox, Q, qIn, &R, &S, &Alpha, &P0, times, nmoms, results);
}

int varloxmrm::computeG(double lambda, double d, int n, double eps) {
  return TruncationPoint(lambda, d, n, eps, true);
}

double varloxmrm::getPoisson(double lambda, int k) { return PoissonWeight(lambda, k); }
