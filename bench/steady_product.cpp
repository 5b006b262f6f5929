// One bare CSR product y = Q·x of the tandem queue's generator (two M/M/1/K
// queues in series, arrivals 1, services 1.5 and 2): the unit in which
// bench/scale.sh states the whole-process cost of Calmora's steady state.
// The argument is K; the chain has (K+1)^2 states.
#include <benchmark/benchmark.h>

#include <vector>

#include "csr.h"
#include "steady_tandem.h"

namespace {

void BareProduct(benchmark::State& state) {
  CsrMatrix Q;
  TandemGenerator(static_cast<int>(state.range(0)), Q);
  std::vector<double> x(Q.n, 1.0 / Q.n), y(Q.n, 0.0);
  for (auto _ : state) {
    CsrMul(Q, x.data(), y.data());
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.counters["nonzeros"] = static_cast<double>(Q.ptr[Q.n]);
}

}  // namespace

BENCHMARK(BareProduct)->Arg(315)->Arg(999)->Arg(1999)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
