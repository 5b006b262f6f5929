// Uniformization kernels of the moment tools on contiguous compressed arrays.
// The solver classes (varloxmrm, tarvik, quentamrm, brevan) convert their
// matrix once into a CsrMatrix and call AccumulatedRewardMoments; tests and
// benchmarks call it directly on hand-built matrices.
#pragma once

#include <functional>
#include <vector>

#include "csr.h"

enum MomKind { kVarlox, kTarvik, kQuenta, kBrevan };

// What a kernel run computes: the features of the model class.
struct MomVariant {
  // Second-order (variance) rates S enter the recursion and the reward scale.
  bool variance = false;
  // Loss factors Alpha: the paths still in their first state are carried
  // apart (their reward is lost in part), and q is at least the largest rate
  // into a state (the caller's qFloor).
  bool lossFactors = false;
  // Partial loss: the sums cover the paths with at least one transition, and
  // the paths without one enter in closed form.
  bool exactStay = false;
  // The truncation point from the Poisson tail alone, not scaled by how the
  // moments grow with q·t.
  bool tailTruncation = false;
};

// The variant each moment tool computes.
MomVariant VariantOf(MomKind kind);

// What a run tells its caller while it computes; the kernel itself prints
// nothing. The defaults ignore everything.
class MomObserver {
 public:
  virtual ~MomObserver() = default;
  virtual void started() {}
  // The uniformization rate q and the reward scale d, once they are known.
  virtual void rates(double /*q*/, double /*d*/) {}
  // The truncation point G: the number of steps the run will take.
  virtual void planned(long long /*G*/) {}
  virtual void step(int /*k*/, int /*G*/) {}
};

enum MomStatus {
  kMomOk = 0,
  kMomTooManySteps = 1,  // q·t asks for more steps than a run can count
  kMomBadInput = 2,      // q·t or the reward scale not finite
};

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
  double q = 0.0, d = 0.0;  // set by the kernel: uniformization rate and reward scale
  long long wantedSteps = 0;  // set by the kernel: the truncation point q·t asks for
  // Optional (quenta, brevan): the moments for a start in each state s,
  // perState[(i·n + s)·(nmoms+1) + j]; their recursion yields them all at once.
  double* perState = nullptr;
  // Optional: called once the steps no longer read R, S and Alpha, nor P0
  // unless p0Read, so that the caller can give their memory back.
  std::function<void(bool p0Read)> inputsRead;
};

// Moments 0..nmoms of the reward accumulated in [0, times[i]] for every i.
// Returns kMomOk, or a status without computing when the truncation point
// cannot be reached (res is then all 0, Q unchanged).
int AccumulatedRewardMoments(const MomVariant& variant, MomProblem& pb,
                             MomObserver* observer = nullptr);
int AccumulatedRewardMoments(MomKind kind, MomProblem& pb, MomObserver* observer = nullptr);

// Runs take the steps built for any x86-64 even where AVX2 would serve (for
// tests of both; not thread-safe against running kernels).
void MomForceGenericSteps(bool on);

// The most steps a run takes: its step counter is an int.
constexpr long long kMomMaxSteps = 2147483646LL;
