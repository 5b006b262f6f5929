// Uniformization step of the four moment kernels against plain products with
// the same compressed matrix, on a generated model of 10^6 states and
// 5·10^6 transitions, nmoms = 4.
//
// Per step: the difference of two kernel runs whose truncation points differ,
// divided by the difference of the step counts (so the setup cancels). The
// counter "ratio" is the best such time over (products per step × the best
// plain product); each kernel passes over the matrix once per step, for all
// nmoms+1 orders together, which counts as nmoms+1 products. "peak_over_model" is the peak
// resident size of a fresh process running the kernel, over the bytes of the
// compressed matrix plus the carried vectors (run with --memory=<kind>).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "momcore.h"
#include "truncation.h"

namespace {

const int kStates = 1000000;
const int kPerState = 5;
const int kMoments = 4;

struct BenchModel {
  CsrMatrix Q;  // generator
  std::vector<double> R, S, Alpha, P0;
};

// Targets within ±5000 of the source (a state space walked in order keeps its
// neighbours close), rates in [0.5, 1.5].
BenchModel MakeModel() {
  BenchModel m;
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int> offset(-5000, 5000);
  std::uniform_real_distribution<double> rate(0.5, 1.5), unit(0.0, 1.0);
  CsrMatrix& Q = m.Q;
  Q.n = kStates;
  Q.ptr.assign(kStates + 1, 0);
  Q.diag.assign(kStates, 0);
  Q.col.reserve(static_cast<size_t>(kStates) * (kPerState + 1));
  Q.val.reserve(static_cast<size_t>(kStates) * (kPerState + 1));
  std::vector<int> targets;
  for (int i = 0; i < kStates; ++i) {
    targets.clear();
    while (static_cast<int>(targets.size()) < kPerState) {
      int t = ((i + offset(rng)) % kStates + kStates) % kStates;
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
  m.R.resize(kStates);
  m.S.resize(kStates);
  m.Alpha.resize(kStates);
  for (int i = 0; i < kStates; ++i) {
    m.R[i] = 2.0 * unit(rng);
    m.S[i] = unit(rng);
    m.Alpha[i] = 0.3 + 0.7 * unit(rng);
  }
  m.P0.assign(kStates, 0.0);
  m.P0[0] = 1.0;
  return m;
}

BenchModel& Model() {
  static BenchModel m = MakeModel();
  return m;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// One plain product with the uniformized matrix: the best of 10.
double PlainProductSeconds() {
  static double best = 0.0;
  if (best > 0.0) return best;
  CsrMatrix P = Model().Q;
  double q = CsrMaxExitRate(P);
  for (double& v : P.val) v /= q;
  for (int i = 0; i < P.n; ++i) P.val[P.diag[i]] += 1.0;
  std::vector<double> x(P.n, 1.0), y(P.n);
  best = 1e30;
  for (int r = 0; r < 10; ++r) {
    auto a = std::chrono::steady_clock::now();
    CsrMul(P, x.data(), y.data());
    auto b = std::chrono::steady_clock::now();
    best = std::min(best, Seconds(a, b));
    std::swap(x, y);
  }
  return best;
}

// Runs the kernel up to time t on a fresh copy of the generator (or on the
// model's own, which the run overwrites); returns the seconds and the steps.
double KernelSeconds(MomKind kind, double t, int* steps, bool inPlace = false) {
  BenchModel& m = Model();
  CsrMatrix copy;
  if (!inPlace) copy = m.Q;
  CsrMatrix& Q = inPlace ? m.Q : copy;
  double res[kMoments + 1];
  MomProblem pb;
  pb.Q = &Q;
  pb.R = m.R.data();
  pb.S = m.S.data();
  pb.Alpha = m.Alpha.data();
  pb.P0 = m.P0.data();
  pb.times = &t;
  pb.m = 1;
  pb.nmoms = kMoments;
  pb.res = res;
  pb.qFloor = 0.0;
  auto a = std::chrono::steady_clock::now();
  AccumulatedRewardMoments(kind, pb);
  auto b = std::chrono::steady_clock::now();
  *steps = pb.steps;
  return Seconds(a, b);
}

// The time whose truncation point is about `steps` (λ = q·t small).
double TimeForSteps(int steps) {
  double q = CsrMaxExitRate(Model().Q);
  double t = 1e-6;
  while (TruncationPoint(q * t, 2.0 / q, kMoments, 1e-10, false) < steps) t *= 1.3;
  return t;
}

void BM_MomentStep(benchmark::State& state) {
  const MomKind kind = static_cast<MomKind>(state.range(0));
  const double plain = PlainProductSeconds();
  const double t1 = 0.0, t2 = TimeForSteps(16);
  double perStep = 1e30;  // the best iteration, as for the plain product
  for (auto _ : state) {
    int g1 = 0, g2 = 0;
    double s1 = KernelSeconds(kind, t1, &g1);
    double s2 = KernelSeconds(kind, t2, &g2);
    double step = (s2 - s1) / std::max(1, g2 - g1);
    perStep = std::min(perStep, step);
    state.SetIterationTime(step);
  }
  state.counters["plain_product_s"] = plain;
  state.counters["products_per_step"] = kMoments + 1;
  state.counters["ratio"] = perStep / ((kMoments + 1) * plain);
}

const char* KindName(MomKind k) {
  switch (k) {
    case kVarlox: return "varlox";
    case kTarvik: return "tarvik";
    case kQuenta: return "quenta";
    default: return "brevan";
  }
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
      KernelSeconds(kind, TimeForSteps(8), &steps, true);
      _exit(0);
    }
    int status = 0;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    peakMb = ru.ru_maxrss / 1024.0;  // kilobytes on Linux
  }
  const double n = kStates, nnz = static_cast<double>(Model().Q.col.size());
  const double matrix = nnz * 12.0 + n * 8.0;  // col+val, ptr+diag
  // Two buffers of nmoms+1 interleaved vectors, and for varlox and tarvik the
  // nmoms+1 vectors of the paths still in their first state.
  const int carried = (kind == kVarlox || kind == kTarvik ? 3 : 2) * (kMoments + 1);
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
    ->DenseRange(kVarlox, kBrevan)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MomentPeakMemory)->DenseRange(kVarlox, kBrevan)->Iterations(1);

BENCHMARK_MAIN();
