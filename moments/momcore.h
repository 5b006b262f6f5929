// Uniformization kernels of the moment tools on contiguous compressed arrays.
// The solver classes (varloxmrm, tarvik, quentamrm, brevan) convert their
// matrix once into a MomCsr and call AccumulatedRewardMoments; tests and
// benchmarks call it directly on hand-built matrices.
#pragma once

#include <vector>

// Square matrix in compressed rows: row i holds the rates out of state i, and
// every row has exactly one diagonal slot (value 0 when the state has no exit).
struct MomCsr {
  int n = 0;
  std::vector<int> ptr;     // n+1 row starts
  std::vector<int> col;     // column of each entry, increasing within a row
  std::vector<double> val;  // value of each entry
  std::vector<int> diag;    // position of the diagonal slot of each row
};

// Builds a MomCsr from (from, to, rate) triplets; entries of one position are
// added; the diagonal is set to minus the off-diagonal row sum.
struct MomTriplet {
  int from;
  int to;
  double rate;
};
void MomCsrFromTriplets(int n, const std::vector<MomTriplet>& t, MomCsr& Q);

// Fills the diagonal slot of every row with minus its off-diagonal sum.
void MomSetGeneratorDiagonal(MomCsr& Q);

enum MomKind { kVarlox, kTarvik, kQuenta, kBrevan };

// One kernel run. Vectors have one entry per state; S and Alpha may be null
// where the kind does not use them. res holds m rows of nmoms+1 moments.
struct MomProblem {
  MomCsr* Q = nullptr;  // generator on entry; overwritten with P = I + Q/q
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
};

// Moments 0..nmoms of the reward accumulated in [0, times[i]] for every i.
// Progress goes to stderr, the kind's rate lines to stdout.
void AccumulatedRewardMoments(MomKind kind, MomProblem& pb);

// Largest total rate into a state of the generator Q.
double MomMaxInRate(const MomCsr& Q);
// Largest exit rate (minus the smallest diagonal entry, at least 0).
double MomMaxExitRate(const MomCsr& Q);
// Pure product y = P·x over the compressed rows (the benchmark's reference).
void MomCsrMul(const MomCsr& P, const double* x, double* y);
