// Rule engine throughput on a generated model with three state variables of
// 100 values each (10^6 states), six guarded transition rules and a Code line:
// states/s of GenerateIndexTable, elements/s of Generate, and peak memory
// against the size of the stored names plus the delivered elements.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "trule.h"

namespace {

const char* const kModel =
    "# 100 x 100 x 100 grid, six guarded rules, one code line\n"
    "Const N = 99; a = 1.5; b = 2; c = 0.5;\n"
    "Var load = 0;\n"
    "State x : 0 To N; y : 0 To N; z : 0 To N;\n"
    "Code load = (x + y + z) / 300;\n"
    "Matrix\n"
    "x < N : [x,y,z] -> [x+1,y,z] = a;\n"
    "x > 0 : [x,y,z] -> [x-1,y,z] = b * load;\n"
    "y < N : [x,y,z] -> [x,y+1,z] = a;\n"
    "y > 0 : [x,y,z] -> [x,y-1,z] = c * y;\n"
    "z < N : [x,y,z] -> [x,y,z+1] = a + load;\n"
    "z > 0 : [x,y,z] -> [x,y,z-1] = z;\n";

std::string ModelPath() {
  static std::string path;
  if (path.empty()) {
    path = "/tmp/rule_engine_bench_model.mdl";
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(kModel, f);
    std::fclose(f);
  }
  return path;
}

struct Triple {
  int from, to;
  double value;
};

// Stores what arrives, as a loader would.
class Store : public TRule {
 public:
  std::vector<Triple> elements;
  void Add(int from, int to, double value) override { elements.push_back({from, to, value}); }
};

// Counts what arrives, so that Generate alone is timed.
class Counter : public TRule {
 public:
  long long count = 0;
  double sum = 0;
  void Add(int, int, double value) override {
    ++count;
    sum += value;
  }
};

long PeakKilobytes() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmHWM:", 6) == 0) std::sscanf(line + 6, "%ld", &kb);
  std::fclose(f);
  return kb;
}

void BM_GenerateIndexTable(benchmark::State& state) {
  std::string path = ModelPath();
  Counter rule;
  for (auto _ : state) {
    rule.LoadDescription(path.c_str(), 1);
    benchmark::DoNotOptimize(rule.StateCount());
  }
  state.counters["states/s"] =
      benchmark::Counter(static_cast<double>(rule.StateCount()) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GenerateIndexTable)->Unit(benchmark::kMillisecond);

void BM_Generate(benchmark::State& state) {
  Counter rule;
  rule.LoadDescription(ModelPath().c_str(), 1);
  for (auto _ : state) {
    rule.count = 0;
    rule.Generate();
    benchmark::DoNotOptimize(rule.sum);
  }
  state.counters["elements"] = static_cast<double>(rule.count);
  state.counters["elements/s"] =
      benchmark::Counter(static_cast<double>(rule.count) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Generate)->Unit(benchmark::kMillisecond);

// Full load into a store, then peak memory against names + elements. Runs
// last: the peak of the process is the peak of this load.
void BM_LoadAndStore(benchmark::State& state) {
  double names = 0, elements = 0;
  for (auto _ : state) {
    Store rule;
    rule.LoadDescription(ModelPath().c_str(), 0);
    names = 0;
    for (int i = 0; i < rule.StateCount(); ++i) names += std::strlen(rule.GetIndex(i)) + 1 + sizeof(char*);
    elements = static_cast<double>(rule.elements.size() * sizeof(Triple));
  }
  state.counters["peak_MB"] = PeakKilobytes() / 1024.0;
  state.counters["names_plus_elements_MB"] = (names + elements) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadAndStore)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
