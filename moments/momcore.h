// Uniformization kernels of the moment tools on contiguous compressed arrays.
// The solver classes (varloxmrm, tarvik, quentamrm, brevan) convert their
// matrix once into a CsrMatrix and call AccumulatedRewardMoments; tests and
// benchmarks call it directly on hand-built matrices.
#pragma once

#include <vector>

#include "csr.h"

enum MomKind { kVarlox, kTarvik, kQuenta, kBrevan };

// One kernel run. Vectors have one entry per state; S and Alpha may be null
// where the kind does not use them. res holds m rows of nmoms+1 moments.
struct MomProblem {
  CsrMatrix* Q = nullptr;  // generator on entry; overwritten with P = I + Q/q
  const double* R = nullptr;
  const double* S = nullptr;
  const double* Alpha = nullptr;
  const double* P0 = nullptr;
  const double* times = nullptr;
  int m = 0;
  int nmoms = 0;
  double* res = nullptr;  // res[i*(nmoms+1)+j]: j-th moment at times[i]
  double qFloor = 0.0;    // lower bound of q (varlox, tarvik: largest rate into a state)
  int steps = 0;          // set by the kernel: the truncation point G it summed to
  // Optional (quenta, brevan): the moments for a start in each state s,
  // perState[(i·n + s)·(nmoms+1) + j]; their recursion yields them all at once.
  double* perState = nullptr;
};

// Moments 0..nmoms of the reward accumulated in [0, times[i]] for every i.
// Progress goes to stderr, the kind's rate lines to stdout.
void AccumulatedRewardMoments(MomKind kind, MomProblem& pb);
