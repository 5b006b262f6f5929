// Uniformization step of the four moment kernels against plain products with
// the same compressed matrix, on generated models of 10^5 and 10^6 states with
// 5 transitions per state, for nmoms 1, 2, 3, 4, 8 and 20.
//
// Per step: the difference of two kernel runs whose truncation points differ,
// divided by the difference of the step counts (so the setup cancels). The
// counter "ratio" is the best such time over the best plain product on the
// same matrix, measured in the same run; "target" is the bound the step is
// held to: 1.2 products for nmoms = 1, 0.6·(nmoms+1) beyond (order 0 needs no
// product, the others share one pass over the matrix). "peak_over_model" is the peak
// resident size of a fresh process running the kernel, over the bytes of the
// compressed matrix plus the carried vectors (run with --memory=<kind>).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "momcore.h"
#include "steady_tandem.h"
#include "threads.h"
#include "truncation.h"

namespace {

const int kStates = 1000000;  // the size of the peak-memory runs
const int kPerState = 5;
const int kMoments = 4;

struct BenchModel {
  CsrMatrix Q;  // generator
  std::vector<double> R, S, Alpha, P0;
};

// Targets within ±5000 of the source (a state space walked in order keeps its
// neighbours close), rates in [0.5, 1.5].
BenchModel MakeModel(int states) {
  BenchModel m;
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int> offset(-5000, 5000);
  std::uniform_real_distribution<double> rate(0.5, 1.5), unit(0.0, 1.0);
  CsrMatrix& Q = m.Q;
  Q.n = states;
  Q.ptr.assign(states + 1, 0);
  Q.diag.assign(states, 0);
  Q.col.reserve(static_cast<size_t>(states) * (kPerState + 1));
  Q.val.reserve(static_cast<size_t>(states) * (kPerState + 1));
  std::vector<int> targets;
  for (int i = 0; i < states; ++i) {
    targets.clear();
    while (static_cast<int>(targets.size()) < kPerState) {
      int t = ((i + offset(rng)) % states + states) % states;
      if (t != i && std::find(targets.begin(), targets.end(), t) == targets.end())
        targets.push_back(t);
    }
    targets.push_back(i);
    std::sort(targets.begin(), targets.end());
    for (int t : targets) {
      if (t == i) Q.diag[i] = static_cast<int>(Q.col.size());
      Q.col.push_back(t);
      Q.val.push_back(t == i ? 0.0 : rate(rng));
    }
    Q.ptr[i + 1] = static_cast<int>(Q.col.size());
  }
  CsrSetGeneratorDiagonal(Q);
  m.R.resize(states);
  m.S.resize(states);
  m.Alpha.resize(states);
  for (int i = 0; i < states; ++i) {
    m.R[i] = 2.0 * unit(rng);
    m.S[i] = unit(rng);
    m.Alpha[i] = 0.3 + 0.7 * unit(rng);
  }
  m.P0.assign(states, 0.0);
  m.P0[0] = 1.0;
  return m;
}

// The tandem of two M/M/1/K queues (arrivals 1, service 1.5 then 2, reward =
// customers in the system, started empty): three distinct rates, so its
// generator takes the value table. A negative size −K asks for it.
BenchModel MakeTandem(int K) {
  BenchModel m;
  const int side = K + 1, states = side * side;
  TandemGenerator(K, m.Q);
  m.R.resize(states);
  for (int s = 0; s < states; ++s) m.R[s] = s / side + s % side;
  m.S.assign(states, 0.0);
  m.Alpha.assign(states, 1.0);
  m.P0.assign(states, 0.0);
  m.P0[0] = 1.0;
  return m;
}

BenchModel& Model(int states = kStates) {
  static std::map<int, BenchModel> models;
  auto it = models.find(states);
  if (it == models.end())
    it = models.emplace(states, states < 0 ? MakeTandem(-states) : MakeModel(states)).first;
  return it->second;
}

// CPU seconds of this process: the machine is shared, and the kernels run on
// one thread (set here: idle threads waiting at a barrier would count as
// CPU), so this is steadier than the wall clock.
const bool kOneThread = (SetThreadCount(1), true);
double CpuNow() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

// One plain product with the uniformized matrix: the best of 10.
double PlainProductSeconds(int states) {
  static std::map<int, double> bests;
  double& best = bests[states];
  if (best > 0.0) return best;
  CsrMatrix P = Model(states).Q;
  CsrUsePlainValues(P);  // the bare reference: a value per entry
  double q = CsrMaxExitRate(P);
  for (double& v : P.val) v /= q;
  for (int i = 0; i < P.n; ++i) P.val[P.diag[i]] += 1.0;
  std::vector<double> x(P.n, 1.0), y(P.n);
  best = 1e30;
  for (int r = 0; r < 10; ++r) {
    double a = CpuNow();
    CsrMul(P, x.data(), y.data());
    best = std::min(best, CpuNow() - a);
    std::swap(x, y);
  }
  return best;
}

// Runs the kernel up to time t on a fresh copy of the generator (or on the
// model's own, which the run overwrites); returns the seconds and the steps.
double KernelSeconds(MomKind kind, double t, int* steps, int nmoms = kMoments,
                     int states = kStates, bool inPlace = false) {
  BenchModel& m = Model(states);
  CsrMatrix copy;
  if (!inPlace) copy = m.Q;
  CsrMatrix& Q = inPlace ? m.Q : copy;
  std::vector<double> res(nmoms + 1);
  MomProblem pb;
  pb.Q = &Q;
  pb.R = m.R.data();
  pb.S = m.S.data();
  pb.Alpha = m.Alpha.data();
  pb.P0 = m.P0.data();
  pb.times = &t;
  pb.m = 1;
  pb.nmoms = nmoms;
  pb.res = res.data();
  pb.qFloor = 0.0;
  double a = CpuNow();
  AccumulatedRewardMoments(kind, pb);
  *steps = pb.steps;
  return CpuNow() - a;
}

// The time whose truncation point is about `steps` (λ = q·t small).
double TimeForSteps(int steps, int nmoms = kMoments, int states = kStates) {
  double q = CsrMaxExitRate(Model(states).Q);
  double t = 1e-6;
  long long G = 0;
  do {
    t *= 1.3;
    PoissonTruncation(q * t, 2.0 / q, nmoms, 1e-10, false, 1LL << 30, &G);
  } while (G < steps);
  return t;
}

const char* KindName(MomKind k) {
  switch (k) {
    case kVarlox: return "varlox";
    case kTarvik: return "tarvik";
    case kQuenta: return "quenta";
    default: return "brevan";
  }
}

// Arguments: kind, nmoms, states (−K: the tandem at K).
void BM_MomentStep(benchmark::State& state) {
  const MomKind kind = static_cast<MomKind>(state.range(0));
  const int nmoms = static_cast<int>(state.range(1)), states = static_cast<int>(state.range(2));
  const double plain = PlainProductSeconds(states);
  const double t1 = TimeForSteps(nmoms + 2, nmoms, states);
  // On the tandem the steps between the two runs are many, so that a run's
  // noise does not decide the step (a step there is a few milliseconds).
  const double t2 = TimeForSteps(nmoms + (states < 0 ? 300 : 40), nmoms, states);
  double perStep = 1e30;  // the best iteration, as for the plain product
  for (auto _ : state) {
    int g1 = 0, g2 = 0;
    double s1 = KernelSeconds(kind, t1, &g1, nmoms, states);
    double s2 = KernelSeconds(kind, t2, &g2, nmoms, states);
    double step = (s2 - s1) / std::max(1, g2 - g1);
    perStep = std::min(perStep, step);
    state.SetIterationTime(step);
  }
  state.counters["plain_product_s"] = plain;
  state.counters["ratio"] = perStep / plain;
  state.counters["target"] = nmoms == 1 ? 1.2 : 0.6 * (nmoms + 1);
  state.SetLabel(std::string(KindName(kind)) + (states < 0 ? " tandem" : ""));
}

// Peak resident size of a child that builds the model and runs one kernel,
// over the compressed matrix plus the vectors the kernel carries.
void BM_MomentPeakMemory(benchmark::State& state) {
  const MomKind kind = static_cast<MomKind>(state.range(0));
  double ratio = 0.0, peakMb = 0.0;
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      int steps = 0;
      KernelSeconds(kind, TimeForSteps(8), &steps, kMoments, kStates, true);
      _exit(0);
    }
    int status = 0;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    peakMb = ru.ru_maxrss / 1024.0;  // kilobytes on Linux
  }
  const double n = kStates, nnz = static_cast<double>(Model().Q.col.size());
  const double matrix = nnz * 12.0 + n * 8.0;  // col+val, ptr+diag
  // Two buffers of nmoms interleaved vectors (order 0 is not carried), and for
  // varlox and tarvik the nmoms+1 vectors of the paths still in their first state.
  const int carried =
      2 * kMoments + (kind == kVarlox || kind == kTarvik ? kMoments + 1 : 0);
  const double inputs = 4.0 * n * 8.0;  // R, S, Alpha, P0 of the model itself
  const double model = matrix + carried * n * 8.0;
  ratio = (peakMb * 1048576.0 - inputs) / model;
  state.counters["peak_MB"] = peakMb;
  state.counters["matrix_plus_carried_MB"] = model / 1048576.0;
  state.counters["peak_over_model"] = ratio;
  state.SetLabel(std::string(KindName(kind)) + ": peak without the model's own input vectors");
}

}  // namespace

BENCHMARK(BM_MomentStep)
    ->ArgsProduct({{kVarlox, kTarvik, kQuenta, kBrevan}, {1, 2, 3, 4, 8, 20}, {100000, 1000000}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
// The tandem at K = 999 (10^6 states), its generator in the value table,
// against the bare product with a value per entry.
BENCHMARK(BM_MomentStep)
    ->ArgsProduct({{kQuenta, kBrevan}, {1, 4, 8}, {-999}})
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MomentPeakMemory)->DenseRange(kVarlox, kBrevan)->Iterations(1);

BENCHMARK_MAIN();
