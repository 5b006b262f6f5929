// Moments of the accumulated reward, partial incremental loss: the reward of a visit is scaled by
// Alpha when the chain leaves the state before t; paths without any transition in closed form.
#pragma once

#include "spmatrix.h"
#include "spmatrix_spec.h"

class tarvik {
 public:
  // results[i][j] = j-th moment at times[i], j = 0 … nmoms.
  void accrewmoms(spmatrix_spec& Q, fullvector& R, fullvector& Alpha, fullvector& P0,
                  fullvector& times, int nmoms, fullvector** results);
  int computeG(double lambda, double d, int n, double eps);
  double getPoisson(double lambda, int k);
};
