/*
 * Routes the quenta kernel to the quentamrm interface: accrewmoms passes Q, R, S and P0 with a
 * zero qFloor and no Alpha, and drops the status. The truncation and Poisson helpers pass straight
 * through.
 */
#include "quentamrm.h"

#include "momrun.h"
#include "truncation.h"

void quentamrm::accrewmoms(spmatrix_r& Q, fullvector& R, fullvector& S, fullvector& P0,
                           fullvector& times, int nmoms, fullvector** results,
                           std::vector<double>* perState) {
  MomRunOnContainers(kQuenta, Q, 0.0, &R, &S, nullptr, &P0, times, nmoms, results, perState);
}

int quentamrm::computeG(double lambda, double d, int n, double eps) {
  return TruncationPoint(lambda, d, n, eps, true);
}

double quentamrm::getPoisson(double lambda, int k) { return PoissonWeight(lambda, k); }
