// Drawing a picture with Graphviz's dot, end to end as plotwen does it: an
// M/M/1/K queue whose server breaks down and is repaired, plus an extra
// state '@fail' that every working state can enter and that returns to the
// empty queue. Its raw file lists the return once per state, as the
// description's rule generates it. Each run writes the dot file and waits
// for dot (SVG, so that the bitmap's size does not count).
//   BM_Draw:               what plotwen does now (one arrow per transition,
//                          dot's placement limit above kLargeGraph arrows)
//   BM_DrawWithoutLimit:   the same dot file without the limit
//   BM_DrawRepeatedArrows: every listed line its own arrow, no limit (before)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "dotinputgenerator.h"

namespace {

std::string ScratchName(const std::string& suffix) {
  return "/tmp/bench_plotwen_draw_" + std::to_string(getpid()) + suffix;
}

// The queue of about `states` states in raw form; returns the path.
std::string WriteQueue(int states, bool repeatReturn) {
  const int K = (states - 1) / 2 - 1;  // (q, s) for q = 0..K, s = up/down, and @fail
  auto index = [](int q, int s) { return 1 + 2 * q + s; };
  std::string name = ScratchName(".rrm");
  FILE* out = std::fopen(name.c_str(), "w");
  std::fputs("matrix Q\n", out);
  int listed = 0;
  for (int q = 0; q <= K; ++q) {
    for (int s = 0; s < 2; ++s) {
      int from = index(q, s);
      if (q < K) std::fprintf(out, "\t%d -> %d : 2\n", from, index(q + 1, s));
      if (s == 0 && q > 0) std::fprintf(out, "\t%d -> %d : 3\n", from, index(q - 1, 0));
      std::fprintf(out, "\t%d -> %d : %g\n", from, index(q, 1 - s), s == 0 ? 0.1 : 1.0);
      if (s == 0) std::fprintf(out, "\t%d -> 0 : 0.01\n", from);
      if (repeatReturn || listed++ == 0) std::fprintf(out, "\t0 -> %d : 0.5\n", index(0, 0));
    }
  }
  std::fputs("end\n", out);
  std::fclose(out);
  return name;
}

// Writes the dot file of the raw file; the arrows written.
long long WriteDot(const std::string& raw, const std::string& dot) {
  DotInputGenerator generator(dot.c_str());
  generator.processRaw(raw.c_str());
  generator.finish();
  return generator.arrowsWritten;
}

// The dot file as plotwen wrote it before: one arrow per listed line.
long long WriteDotLineByLine(const std::string& raw, const std::string& dot) {
  FILE* in = std::fopen(raw.c_str(), "r");
  FILE* out = std::fopen(dot.c_str(), "w");
  std::fputs("digraph G {\n", out);
  char line[256];
  long long arrows = 0;
  int from, to;
  double rate;
  while (std::fgets(line, sizeof line, in))
    if (std::sscanf(line, " %d -> %d : %lg", &from, &to, &rate) == 3) {
      std::fprintf(out, "\t\"%d\" -> \"%d\" [label = \"%g\"];\n", from, to, rate);
      ++arrows;
    }
  std::fputs("}", out);
  std::fclose(out);
  std::fclose(in);
  return arrows;
}

// CPU seconds of the ended children (dot) so far: unlike wall time, not
// stretched by other work on a shared machine.
double ChildCpuSeconds() {
  rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

enum class Mode { now, withoutLimit, repeatedArrows };

void Draw(benchmark::State& state, Mode mode) {
  const int states = static_cast<int>(state.range(0));
  std::string raw = WriteQueue(states, true), dot = ScratchName(".dot"), picture = ScratchName(".svg");
  long long arrows = 0;
  const double cpuBefore = ChildCpuSeconds();
  for (auto _ : state) {
    arrows = mode == Mode::repeatedArrows ? WriteDotLineByLine(raw, dot) : WriteDot(raw, dot);
    if (RunRenderer("dot", dot.c_str(), picture.c_str(), mode == Mode::now ? arrows : 0) != 0)
      state.SkipWithError("dot failed");
  }
  state.counters["arrows"] = static_cast<double>(arrows);
  state.counters["dot_cpu_s"] = (ChildCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
  for (const std::string& name : {raw, dot, picture}) std::remove(name.c_str());
}

void BM_Draw(benchmark::State& state) { Draw(state, Mode::now); }
void BM_DrawWithoutLimit(benchmark::State& state) { Draw(state, Mode::withoutLimit); }
void BM_DrawRepeatedArrows(benchmark::State& state) { Draw(state, Mode::repeatedArrows); }

}  // namespace

// dot's own time is what is measured: its CPU time (dot_cpu_s) and the wall
// time of the run, one run each.
BENCHMARK(BM_Draw)->Arg(101)->Arg(251)->Arg(501)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DrawWithoutLimit)->Arg(101)->Arg(251)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_DrawRepeatedArrows)->Arg(101)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
