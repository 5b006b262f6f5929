// One bare CSR product y = Q·x of the tandem queue's generator (two M/M/1/K
// queues in series, arrivals 1, services 1.5 and 2): the unit in which
// bench/scale.sh states the whole-process cost of Calmora's steady state.
// The argument is K; the chain has (K+1)^2 states.
#include <benchmark/benchmark.h>

#include <vector>

#include "csr.h"

namespace {

void TandemGenerator(int K, CsrMatrix& Q) {
  const int side = K + 1;
  std::vector<Triplet> t;
  t.reserve(3 * static_cast<size_t>(side) * side);
  for (int a = 0; a <= K; ++a)
    for (int b = 0; b <= K; ++b) {
      const int s = a * side + b;
      if (a < K) t.push_back({s, s + side, 1.0});
      if (a > 0 && b < K) t.push_back({s, s - side + 1, 1.5});
      if (b > 0) t.push_back({s, s - 1, 2.0});
    }
  CsrFromTriplets(side * side, t, Q);
  CsrSetGeneratorDiagonal(Q);
}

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
