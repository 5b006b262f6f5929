#include "tarvik.h"

#include "momrun.h"
#include "truncation.h"

// q as in varlox: the larger of the largest rate into a state and the largest
// exit rate. The scale d covers both R and R∘Alpha, so the carried vectors
// stay bounded and the truncation bound holds for small Alpha too.
void tarvik::accrewmoms(spmatrix_spec& Q, fullvector& R, fullvector& Alpha, fullvector& P0,
                        fullvector& times, int nmoms, fullvector** results) {
  double qIn = Q.rowsum ? Q.maxrowsum() : 0.0;
  if (Q.rowsum) Q.freerowsum();
  MomRunOnContainers(kTarvik, Q, qIn, &R, nullptr, &Alpha, &P0, times, nmoms, results);
}

int tarvik::computeG(double lambda, double d, int n, double eps) {
  return TruncationPoint(lambda, d, n, eps, true);
}

double tarvik::getPoisson(double lambda, int k) { return PoissonWeight(lambda, k); }
