// Moments of the accumulated reward, first-order reward R; P0 is normalized to a total of 1 in
// place.
#pragma once

#include <vector>

#include "spmatrix.h"

class brevan {
 public:
  // results[i][j] = j-th moment at times[i], j = 0 … nmoms.
  // perState as for quentamrm.
  void accrewmoms(spmatrix_r& Q, fullvector& R, fullvector& P0, fullvector& times, int nmoms,
                  fullvector** results, std::vector<double>* perState = nullptr);
  int computeG(double lambda, double d, int n, double eps);
  double getPoisson(double lambda, int k);
};
