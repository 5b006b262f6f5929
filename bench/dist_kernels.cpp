// Seconds per reward level of both distribution kernels on generated models
// of 10^2 … 10^4 states, about 5 transitions per state, 5 reward classes and
// q·t = 50. Peak resident memory is reported as a counter (it only grows over
// the run, and the sizes run in increasing order).
#include <benchmark/benchmark.h>

#include "cmxnz.h"
#include "cvec.h"
#include "dist_model.h"
#include "kestrum.h"
#include "mirelt.h"

namespace {

using distbench::BenchModel;
using distbench::generate;
using distbench::peak_mb;

template <double (*Kernel)(const cmxnz&, const cvec&, const cvec&, const cvec&, double, double, double,
                           double*)>
void BM_Level(benchmark::State& state) {
  BenchModel m;
  generate(static_cast<int>(state.range(0)), m);
  double p = 0, roundoff = 0;
  for (auto _ : state) {
    p = Kernel(m.P, m.R, m.classes, m.P0, m.t, 2.5, m.q, &roundoff);
    benchmark::DoNotOptimize(p);
  }
  state.counters["nnz"] = static_cast<double>(m.P.rcol.size());
  state.counters["G"] = getN(m.q * m.t, 1e-9);
  state.counters["p"] = p;
  state.counters["roundoff"] = roundoff;
  state.counters["peakMB"] = peak_mb();
}

double kestrum_sparse(const cmxnz& P, const cvec& R, const cvec& c, const cvec& P0, double t,
                      double y, double q, double* roundoff) {
  return kestrum(P, R, c, P0, t, y, q, roundoff);
}
double mirelt_sparse(const cmxnz& P, const cvec& R, const cvec& c, const cvec& P0, double t,
                     double x, double q, double* roundoff) {
  return mirelt(P, R, c, P0, t, x, q, roundoff);
}

}  // namespace

BENCHMARK(BM_Level<mirelt_sparse>)->Name("mirelt/level")->Arg(100)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Level<kestrum_sparse>)->Name("kestrum/level")->Arg(100)->Arg(1000)->Arg(10000)
    ->Unit(benchmark::kSecond)->Iterations(1);

BENCHMARK_MAIN();
