// Seconds per reward level of both distribution kernels on generated models
// of 10^2 … 10^4 states, about 5 transitions per state, 5 reward classes and
// q·t = 50. Peak resident memory is reported as a counter (it only grows over
// the run, and the sizes run in increasing order).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "cmxnz.h"
#include "cvec.h"
#include "kestrum.h"
#include "mirelt.h"

namespace {

struct BenchModel {
  cmxnz P;
  cvec R, P0, classes;
  double q = 0, t = 0;
};

// A ring with random extra transitions; reward i mod 5. P = I + Q/q is built
// directly in sparse form (a dense 10^4 × 10^4 matrix would take 800 MB).
void generate(int N, BenchModel& m) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> target(0, N - 1);
  std::uniform_real_distribution<double> rate(0.5, 2.0);
  std::vector<std::vector<std::pair<int, double>>> out(N);
  std::vector<double> exit(N, 0.0);
  for (int i = 0; i < N; i++) {
    int targets[4] = {(i + 1) % N, (i + N - 1) % N, target(rng), target(rng)};
    for (int j : targets) {
      if (j == i) continue;
      double r = rate(rng);
      out[i].push_back({j, r});
      exit[i] += r;
    }
  }
  double q = 0;
  for (double e : exit) q = std::max(q, e);
  m.P.n = N;
  m.P.rstart.assign(1, 0);
  for (int i = 0; i < N; i++) {
    std::vector<std::pair<int, double>> entries;
    for (auto [j, r] : out[i]) entries.push_back({j, r / q});
    entries.push_back({i, 1.0 - exit[i] / q});
    std::sort(entries.begin(), entries.end());
    for (size_t k = 0; k < entries.size(); k++) {
      double v = entries[k].second;
      while (k + 1 < entries.size() && entries[k + 1].first == entries[k].first) v += entries[++k].second;
      if (v == 0.0) continue;
      m.P.rcol.push_back(entries[k].first);
      m.P.rval.push_back(v);
    }
    m.P.rstart.push_back(static_cast<int>(m.P.rcol.size()));
  }
  cmxnz_columns(m.P);
  m.R.init(N);
  m.P0.init(N);
  for (int i = 0; i < N; i++) m.R[i] = i % 5;
  m.P0[0] = 1.0;
  m.classes = m.R;
  m.classes.sortuniq();
  m.q = q;
  m.t = 50.0 / q;
}

double peak_mb() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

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
