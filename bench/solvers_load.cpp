// Loading a description of 10^6 states (10^3 x 10^3 grid with a reset to the
// origin from every state, 4·10^6 transitions) into the column-stored
// generator of Calmora and Zenthor, as both programs do.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "rulefilledcontainers.h"

namespace {

const char* kDescription =
    "Const\nL = 999;\nState\nx : 0 To L;\ny : 0 To L;\nMatrix\n"
    "[x, y] -> [x+1, y] = 1;\n[x, y] -> [x, y+1] = 2;\ny > 0 : [x, y] -> [x, y-1] = 0.5;\n"
    "x + y > 0 : [x, y] -> [0, 0] = 0.05;\n";

std::string WriteDescription() {
  std::string path = "/tmp/bench_solvers_load_" + std::to_string(getpid()) + ".mdl";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return "";
  std::fputs(kDescription, f);
  std::fclose(f);
  return path;
}

void BM_LoadGenerator(benchmark::State& state) {
  std::string path = WriteDescription();
  if (path.empty()) {
    state.SkipWithError("cannot write the description");
    return;
  }
  long entries = 0;
  for (auto _ : state) {
    TSparseMatrix<double> Q(1);
    if (Q.LoadDescription(path.c_str(), 0) != 0) {
      state.SkipWithError("load failed");
      break;
    }
    Q.EnsureSize(Q.StateCount());
    Q.ClearDescription(0);
    entries = 0;
    for (int col = 0; col < Q.Size(); ++col) entries += Q.ColSize(col);
  }
  std::remove(path.c_str());
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["peak_MB"] = usage.ru_maxrss / 1024.0;
}

BENCHMARK(BM_LoadGenerator)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
