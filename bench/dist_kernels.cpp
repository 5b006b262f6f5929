// CPU seconds per reward level of both distribution kernels, and of the
// stable recursion for five levels in one pass, on birth–death and tandem
// models of 10^3 … 10^5 states with q·t = 50. The cost per level should grow
// linearly in the non-zeros. Peak resident memory is a counter (it only
// grows over the run; the sizes run in increasing order).
#include <benchmark/benchmark.h>

#include <vector>

#include "bernsteindist.h"
#include "dist_model.h"
#include "kestrum.h"
#include "mirelt.h"

namespace {

using distbench::BenchModel;

const double kLevels[5] = {0.2, 0.6, 1.0, 1.4, 1.8};  // per unit of time

using Generator = void (*)(int, BenchModel&);

void report(benchmark::State& state, const BenchModel& m, double p) {
  state.counters["states"] = m.P.n;
  state.counters["nnz"] = static_cast<double>(m.P.ptr[m.P.n]);
  state.counters["G"] = getN(m.q * m.t, 1e-9);
  state.counters["p"] = p;
  state.counters["peakMB"] = distbench::peak_mb();
}

template <Generator Gen, bool Mirelt>
void BM_Kernel(benchmark::State& state) {
  BenchModel m;
  Gen(static_cast<int>(state.range(0)), m);
  double p = 0, roundoff = 0;
  for (auto _ : state) {
    p = Mirelt ? mirelt(m.P, m.R, m.classes, m.P0, m.t, kLevels[2], m.q, &roundoff)
               : kestrum(m.P, m.R, m.classes, m.P0, m.t, kLevels[2], m.q, &roundoff);
    benchmark::DoNotOptimize(p);
  }
  report(state, m, p);
}

template <Generator Gen>
void BM_Stable(benchmark::State& state) {
  BenchModel m;
  Gen(static_cast<int>(state.range(0)), m);
  std::vector<double> p(5);
  for (auto _ : state) {
    bernsteindist_levels(m.P, m.R, m.classes, m.P0, m.t, m.q, 5, kLevels, p.data());
    benchmark::DoNotOptimize(p.data());
  }
  report(state, m, p[2]);
}

}  // namespace

#define DIST_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kSecond)->Iterations(1)->MeasureProcessCPUTime()
BENCHMARK(BM_Stable<distbench::birth_death>)->Name("stable5/birthdeath") DIST_SIZES;
BENCHMARK(BM_Stable<distbench::tandem>)->Name("stable5/tandem") DIST_SIZES;
BENCHMARK(BM_Kernel<distbench::birth_death, false>)->Name("kestrum/birthdeath") DIST_SIZES;
BENCHMARK(BM_Kernel<distbench::tandem, false>)->Name("kestrum/tandem") DIST_SIZES;
BENCHMARK(BM_Kernel<distbench::birth_death, true>)->Name("mirelt/birthdeath") DIST_SIZES;
BENCHMARK(BM_Kernel<distbench::tandem, true>)->Name("mirelt/tandem") DIST_SIZES;
BENCHMARK_MAIN();
