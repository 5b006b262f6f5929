// The multilevel steady-state solve alone on the tandem queue's generator
// (two M/M/1/K queues in series, arrivals 1, services 1.5 and 2), by
// columns with the diagonal and the rates in a table, as Calmora holds it.
// Arguments: K (the chain has (K+1)^2 states) and the thread count; the
// hierarchy's set-up is part of every solve, as in the program.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "csr.h"
#include "steadystate.h"
#include "steady_tandem.h"

namespace {

void TandemColumns(int K, CsrMatrix& columns) {
  CsrMatrix Q;
  TandemGenerator(K, Q);
  CsrTranspose(Q, columns);  // row j of the transpose is column j of Q
}

void MultilevelSolve(benchmark::State& state) {
  CsrMatrix C;
  TandemColumns(static_cast<int>(state.range(0)), C);
  GeneratorColumns view{C.n, C.ptr.data(), nullptr, C.col.data(), C.tabled ? nullptr : C.val.data(),
                        C.tabled ? C.vix.data() : nullptr, C.tabled ? C.table.data() : nullptr};
  MultilevelSettings settings;
  settings.threads = static_cast<int>(state.range(1));
  std::vector<double> pi(C.n);
  MultilevelReport report;
  for (auto _ : state) {
    std::fill(pi.begin(), pi.end(), 1.0 / C.n);
    report = MultilevelSteadyState(view, settings, pi.data());
    benchmark::DoNotOptimize(pi.data());
  }
  if (report.status != kMultilevelConverged || std::fabs(pi[0] * 6.0 - 1.0) > 1e-10)
    state.SkipWithError("the solve did not reach pi(0,0) = 1/6");
  state.counters["cycles"] = report.cycles;
  state.counters["tabled"] = C.tabled ? 1 : 0;
}

}  // namespace

BENCHMARK(MultilevelSolve)
    ->Args({315, 1})
    ->Args({315, 2})
    ->Args({999, 1})
    ->Args({999, 2})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
