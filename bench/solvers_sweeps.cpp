// Inner loops of Calmora and Zenthor against a plain CSR matrix-vector product
// over the same non-zeros, on a 1000 x 1000 grid chain (10^6 states); the
// solvers read the rates from their table, as the programs do.
// The "ratio" counters are: seconds per sweep (Calmora) or per uniformization
// step divided by (M−1) (Zenthor), over seconds per plain CSR product, both
// timed in the same iterations.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "csr.h"
#include "growingcontainers.h"
#include "sweeps.h"

namespace {

const int kSide = 1000;

struct Model {
  std::unique_ptr<TSparseMatrixBasic<double>> Q;
  ColumnLines P{};  // uniformized, in Q's own column lines
  CsrMatrix plain;  // the same P by rows: the bare reference
  double fillSeconds = 0.0;
  long peakKilobytes = 0;
};

// A walk on a grid: right/left/up/down at different rates, stored as the
// engine's hooks would store it (one element at a time, column lines).
void FillGrid(TSparseMatrixBasic<double>& Q) {
  auto id = [](int x, int y) { return y * kSide + x; };
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      int s = id(x, y);
      if (x + 1 < kSide) Q.Put(s, id(x + 1, y), 1.0);
      if (x > 0) Q.Put(s, id(x - 1, y), 0.8);
      if (y + 1 < kSide) Q.Put(s, id(x, y + 1), 0.5);
      if (y > 0) Q.Put(s, id(x, y - 1), 0.7);
    }
}

// P = I + Q/q with stored diagonal entries, in place as the solvers do it
// (the rates in their table), and a copy by rows for the plain product.
void Uniformize(Model& m) {
  TSparseMatrixBasic<double>& Q = *m.Q;
  int n = Q.Size();
  std::vector<double> d(n, 0.0);
  ColumnLines lines = Q.StoredLines();
  for (int col = 0; col < n; ++col)
    for (int k = lines.first[col]; k < lines.End(col); ++k) d[lines.index[k]] += lines.Value(k);
  double q = 0.0;
  for (double x : d) q = x > q ? x : q;
  q *= 1.02;
  Q.Rewrite([q](int, int, double v) { return v / q; });
  for (int i = 0; i < n; ++i) d[i] = 1.0 - d[i] / q;
  Q.SetDiagonal(d.data(), n);
  Q.ReleaseInsertionAids();
  m.P = Q.StoredLines();
  std::vector<Triplet> t;
  for (int col = 0; col < n; ++col)
    for (int k = m.P.first[col]; k < m.P.End(col); ++k) t.push_back({m.P.index[k], col, m.P.Value(k)});
  CsrFromTriplets(n, t, m.plain);
  CsrUsePlainValues(m.plain);  // the reference keeps a value per entry
}

void PlainProduct(const CsrMatrix& a, const double* x, double* y) { CsrMul(a, x, y); }

Model& TheModel() {
  static Model m = [] {
    Model m;
    m.Q = std::make_unique<TSparseMatrixBasic<double>>(1);
    auto begin = std::chrono::steady_clock::now();
    FillGrid(*m.Q);
    m.fillSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    m.peakKilobytes = usage.ru_maxrss;
    Uniformize(m);
    return m;
  }();
  return m;
}

void BM_LoadGrid(benchmark::State& state) {
  Model& m = TheModel();
  for (auto _ : state) benchmark::DoNotOptimize(m.Q->Size());
  state.counters["states"] = m.Q->Size();
  state.counters["nonzeros"] = static_cast<double>(m.plain.Entries());
  state.counters["fill_s"] = m.fillSeconds;
  state.counters["peak_MB_after_fill"] = m.peakKilobytes / 1024.0;
}

void BM_PlainCsrProduct(benchmark::State& state) {
  Model& m = TheModel();
  std::vector<double> x(m.plain.n, 1.0), y(m.plain.n);
  for (auto _ : state) {
    PlainProduct(m.plain, x.data(), y.data());
    benchmark::ClobberMemory();
  }
}

double Since(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// Each iteration times one plain product and one solver pass back to back,
// so that a change of machine load between them cancels in the ratio.
struct Pair {
  double plain = 0.0, solver = 0.0;
};

void BM_CalmoraPowerSweep(benchmark::State& state) {
  Model& m = TheModel();
  std::vector<double> pi(m.plain.n, 1.0 / m.plain.n), old, x(m.plain.n, 1.0), y(m.plain.n);
  Pair t;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    PlainProduct(m.plain, x.data(), y.data());
    t.plain += Since(begin);
    begin = std::chrono::steady_clock::now();
    old.assign(pi.begin(), pi.end());  // the sweep's copy of the previous iterate
    PowerSweep(m.P, old.data(), pi.data());
    t.solver += Since(begin);
  }
  state.counters["ratio"] = t.solver / t.plain;
}

void BM_CalmoraRelaxationSweep(benchmark::State& state) {
  Model& m = TheModel();
  std::vector<double> pi(m.plain.n, 1.0 / m.plain.n), x(m.plain.n, 1.0), y(m.plain.n);
  Pair t;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    PlainProduct(m.plain, x.data(), y.data());
    t.plain += Since(begin);
    begin = std::chrono::steady_clock::now();
    RelaxationSweep(m.P, pi.data(), 1.0);
    t.solver += Since(begin);
  }
  state.counters["ratio"] = t.solver / t.plain;
}

void BM_ZenthorStep(benchmark::State& state) {
  Model& m = TheModel();
  int M = static_cast<int>(state.range(0));
  int n = m.plain.n;
  std::vector<double> U(static_cast<size_t>(n) * (M - 1), 0.0), W(U.size());
  std::vector<double> R(n, 0.5), P0(n, 1.0 / n), dot(M), x(n, 1.0), y(n);
  MomentRewardTerm(R.data(), n, M, U, W);
  StepPlan plan = PlanMomentSteps(m.P, M);
  Pair t;
  for (auto _ : state) {
    auto begin = std::chrono::steady_clock::now();
    for (int k = 1; k < M; ++k) PlainProduct(m.plain, x.data(), y.data());
    t.plain += Since(begin);
    begin = std::chrono::steady_clock::now();
    if (M == 2)
      dot[1] = MeanStep(m.P, plan, R.data(), P0.data(), U, W);
    else
      MomentStep(m.P, plan, R.data(), P0.data(), M, U, W, dot.data());
    t.solver += Since(begin);
  }
  state.counters["ratio"] = t.solver / t.plain;  // per step / ((M−1) plain products)
}

BENCHMARK(BM_LoadGrid)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCsrProduct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalmoraPowerSweep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalmoraRelaxationSweep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZenthorStep)->Arg(2)->Arg(3)->Arg(5)->Arg(21)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
