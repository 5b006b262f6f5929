// Writing the dot file: from a raw model file (index ends) and from a model
// description (named ends, through the engine's hook), against the bare cost
// of reading the raw file's lines.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dotinputgenerator.h"

namespace {

const int kStates = 500000;  // a birth-death chain: about 10^6 transitions

// The process id keeps the scratch files of runs started at the same time apart.
std::string ScratchName(const char* suffix) {
  return "/tmp/bench_plotwen_" + std::to_string(getpid()) + suffix;
}

// The chain in tovrat's line form.
std::string WriteRawChain() {
  std::string name = ScratchName(".rrm");
  FILE* out = std::fopen(name.c_str(), "w");
  std::fputs("matrix Q\n", out);
  // Every state but the last moves up and every state but the first moves down, so there are
  // 2·kStates − 2 = 999998 lines; the item counts below use the same number.
  for (int k = 0; k < kStates; ++k) {
    if (k + 1 < kStates) std::fprintf(out, "\t%d -> %d : %g\n", k, k + 1, 1.5);
    // The rate grows with the state: 0.5 from state 1, and 249999.5 from the last state.
    if (k > 0) std::fprintf(out, "\t%d -> %d : %g\n", k, k - 1, 0.5 * k);
  }
  std::fputs("end\n", out);
  std::fclose(out);
  return name;
}

std::string WriteChainDescription() {
  std::string name = ScratchName(".mdl");
  FILE* out = std::fopen(name.c_str(), "w");
  // n runs from 0 to kStates − 1, so this is the same chain as the raw file, and the guard leaves
  // state 0 without a down move.
  std::fprintf(out, "Const\nN = %d;\nState\nn : 0 To N;\nMatrix\n[n] -> [n+1] = 1.5;\n"
                    "n > 0 : [n] -> [n-1] = 0.5 * n;\n", kStates - 1);
  std::fclose(out);
  return name;
}

void BM_RawToDot(benchmark::State& state) {
  // The input file is written once, outside the timed loop, so only the generator is measured.
  std::string raw = WriteRawChain(), dot = ScratchName(".dot");
  for (auto _ : state) {
    DotInputGenerator generator(dot.c_str());
    benchmark::DoNotOptimize(generator.processRaw(raw.c_str()));
    // Calling finish in each iteration makes every timed pass produce a complete dot file.
    generator.finish();
  }
  state.SetItemsProcessed(state.iterations() * (2 * kStates - 2));
  std::remove(raw.c_str());
  std::remove(dot.c_str());
}

void BM_DescriptionToDot(benchmark::State& state) {
  std::string model = WriteChainDescription(), dot = ScratchName(".dot");
  // stderr stays redirected for the rest of the process; it is never restored.
  FILE* quiet = std::freopen("/dev/null", "w", stderr);  // the engine's progress lines
  for (auto _ : state) {
    DotInputGenerator generator(dot.c_str());
    benchmark::DoNotOptimize(generator.processFormalizm(model.c_str()));
    generator.finish();
  }
  state.SetItemsProcessed(state.iterations() * (2 * kStates - 2));
  (void)quiet;
  std::remove(model.c_str());
  std::remove(dot.c_str());
}

void BM_ReadRawLinesOnly(benchmark::State& state) {
  std::string raw = WriteRawChain();
  char line[1023];
  for (auto _ : state) {
    FILE* in = std::fopen(raw.c_str(), "r");
    long count = 0;
    while (std::fgets(line, sizeof line, in)) ++count;
    std::fclose(in);
    benchmark::DoNotOptimize(count);
  }
  // Using the same item count as the converters makes the items/s figures directly comparable.
  state.SetItemsProcessed(state.iterations() * (2 * kStates - 2));
  std::remove(raw.c_str());
}

}  // namespace

BENCHMARK(BM_RawToDot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DescriptionToDot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadRawLinesOnly)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
