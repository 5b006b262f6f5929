// Moments of the accumulated reward, second-order reward: drift R and variance rate S in every
// state.
#pragma once

#include <vector>

#include "spmatrix.h"

class quentamrm {
 public:
  // results[i][j] = j-th moment at times[i], j = 0 … nmoms; perState, when
  // given, gets them for a start in each state s at [(i·n + s)·(nmoms+1) + j].
  void accrewmoms(spmatrix_r& Q, fullvector& R, fullvector& S, fullvector& P0, fullvector& times,
                  int nmoms, fullvector** results, std::vector<double>* perState = nullptr);
  int computeG(double lambda, double d, int n, double eps);
  double getPoisson(double lambda, int k);
};
