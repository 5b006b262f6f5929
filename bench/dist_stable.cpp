// Seconds per reward level of the recursion without cancellation on the
// generated models of the kernel benchmark (10^2 … 10^4 states, 5 reward
// classes, q·t = 50): one level per call, and a grid of 50 levels in one
// pass. A process of its own, so that its peak resident memory is not the
// kernels'; workMB is the size of its two coefficient arrays.
#include <benchmark/benchmark.h>

#include <vector>

#include "cmxnz.h"
#include "cvec.h"
#include "dist_model.h"
#include "kestrum.h"  // getN
#include "stable.h"

namespace {

using distbench::BenchModel;
using distbench::generate;
using distbench::peak_mb;

void report(benchmark::State& state, const BenchModel& m, double p) {
  int G = getN(m.q * m.t, 1e-9);
  state.counters["nnz"] = static_cast<double>(m.P.rcol.size());
  state.counters["G"] = G;
  state.counters["p"] = p;
  state.counters["workMB"] = 2.0 * (m.classes.n - 1) * m.P.n * (G + 1) * sizeof(double) / (1 << 20);
  state.counters["peakMB"] = peak_mb();
}

void BM_StableLevel(benchmark::State& state) {
  BenchModel m;
  generate(static_cast<int>(state.range(0)), m);
  double p = 0;
  for (auto _ : state) {
    p = stabledist(m.P, m.R, m.classes, m.P0, m.t, 2.5, m.q);
    benchmark::DoNotOptimize(p);
  }
  report(state, m, p);
}

void BM_StableGrid(benchmark::State& state) {
  BenchModel m;
  generate(static_cast<int>(state.range(0)), m);
  const int count = 50;
  std::vector<double> ys(count), p(count);
  for (int i = 0; i < count; i++) ys[i] = 4.0 * i / (count - 1);
  for (auto _ : state) {
    stabledist_levels(m.P, m.R, m.classes, m.P0, m.t, m.q, count, ys.data(), p.data());
    benchmark::DoNotOptimize(p.data());
  }
  report(state, m, p[count / 2]);
  state.counters["levels/s"] = benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK(BM_StableLevel)->Name("stable/level")->Arg(100)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_StableGrid)->Name("stable/grid50")->Arg(100)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
