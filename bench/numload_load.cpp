// Loading a model of 10^6 states and about 5*10^6 transitions.
//   ParseNumbers   : read the raw file and convert its numbers into arrays
//                    (the floor every reader pays);
//   RawReader/*    : loadMatricesFromRaw into the column and the row loader;
//   Hooks/*        : the transitions handed to the loader hooks in engine
//                    order (targets unsorted within a state), plus the diagonal;
//   Description/*  : the same grid model loaded from a description (engine
//                    compile, state walk and generation included).
// Each reports peak_MB, the peak resident memory during the run (the peak is
// reset before each benchmark where the kernel allows it).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "matrixloader.h"

namespace {

constexpr int kSide = 1000;  // grid of kSide x kSide states

const std::string& workDir() {
  static const std::string dir = [] {
    char name[] = "/tmp/bench_numloadXXXXXX";
    const char* made = mkdtemp(name);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

struct Triple {
  int from, to;
  double rate;
};

// Neighbours on the grid and one jump across it, in rule order: the targets
// of one state arrive unsorted.
template <class Emit>
void forEachTransition(Emit emit) {
  for (int x = 0; x < kSide; ++x)
    for (int y = 0; y < kSide; ++y) {
      int s = x * kSide + y;
      if (x + 1 < kSide) emit(s, s + kSide, 1.5);
      if (x > 0) emit(s, s - kSide, 2.25);
      if (y + 1 < kSide) emit(s, s + 1, 0.75);
      if (y > 0) emit(s, s - 1, 1.25);
      emit(s, (kSide - 1 - x) * kSide + (kSide - 1 - y), 0.01);
    }
}

const std::string& rawFile() {
  static const std::string path = [] {
    std::string p = workDir() + "/grid.rrm";
    std::FILE* f = std::fopen(p.c_str(), "w");
    std::fprintf(f, "matrix Q\n");
    forEachTransition([f](int a, int b, double r) { std::fprintf(f, "\t%d -> %d : %g\n", a, b, r); });
    std::fprintf(f, "end\n\nvector R\n");
    for (int s = 0; s < kSide * kSide; ++s) std::fprintf(f, "\t%d : %d\n", s, s % 7);
    std::fprintf(f, "end\n");
    std::fclose(f);
    return p;
  }();
  return path;
}

const std::string& descriptionFile() {
  static const std::string path = [] {
    std::string p = workDir() + "/grid.mdl";
    std::ofstream f(p);
    f << "State\nx : 0 To " << kSide - 1 << ";\ny : 0 To " << kSide - 1 << ";\nMatrix\n"
      << "[x,y] -> [x+1,y] = 1.5;\n[x,y] -> [x-1,y] = 2.25;\n"
      << "[x,y] -> [x,y+1] = 0.75;\n[x,y] -> [x,y-1] = 1.25;\n"
      << "[x,y] -> [" << kSide - 1 << "-x," << kSide - 1 << "-y] = 0.01;\n";
    return p;
  }();
  return path;
}

void resetPeak() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

double peakMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0.0;
}

void ParseNumbers(benchmark::State& state) {
  const std::string& path = rawFile();
  resetPeak();
  for (auto _ : state) {
    std::vector<int> from, to;
    std::vector<double> rate;
    std::FILE* f = std::fopen(path.c_str(), "r");
    char line[1023];
    const char* delims = " \n\r\t,;:(){}[]-_><=";
    while (std::fgets(line, sizeof line, f)) {
      char* tok[3];
      int n = 0;
      for (char* p = std::strtok(line, delims); p && n < 3; p = std::strtok(nullptr, delims))
        tok[n++] = p;
      if (n == 3) {
        from.push_back(std::atoi(tok[0]));
        to.push_back(std::atoi(tok[1]));
        rate.push_back(std::atof(tok[2]));
      }
    }
    std::fclose(f);
    benchmark::DoNotOptimize(rate.data());
    state.counters["transitions"] = static_cast<double>(rate.size());
  }
  state.counters["peak_MB"] = peakMB();
}

template <class Loader, class Matrix>
void RawReader(benchmark::State& state) {
  const std::string& path = rawFile();
  resetPeak();
  for (auto _ : state) {
    Matrix q(100);
    fullvector r;
    Loader loader;
    loader.addMatrix("Q", &q);
    loader.addVector("R", &r);
    loader.loadMatricesFromRaw(path);
    state.counters["states"] = q.n;
  }
  state.counters["peak_MB"] = peakMB();
}

// Exposes the buffered store and the final diagonal to drive the hooks alone.
template <class Loader>
struct HookDriver : Loader {
  void finish(int states) {
    this->flushPending();
    this->finishMatrix(this->currentMatrix, states);
  }
};

template <class Loader, class Matrix>
void Hooks(benchmark::State& state) {
  resetPeak();
  for (auto _ : state) {
    Matrix q(100);
    HookDriver<Loader> loader;
    loader.currentMatrix = &q;
    forEachTransition([&loader](int a, int b, double r) { loader.Add(a, b, r); });
    loader.finish(kSide * kSide);
    state.counters["states"] = q.n;
  }
  state.counters["peak_MB"] = peakMB();
}

template <class Loader, class Matrix>
void Description(benchmark::State& state) {
  const std::string& path = descriptionFile();
  resetPeak();
  for (auto _ : state) {
    Matrix q(100);
    Loader loader;
    loader.addMatrix("Q", &q);
    loader.loadMatrix("Q", path);
    state.counters["states"] = q.n;
  }
  state.counters["peak_MB"] = peakMB();
}

BENCHMARK(ParseNumbers)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(RawReader<VarloxMatrixLoader, spmatrix_spec>)
    ->Name("RawReader/column")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(RawReader<QuentaMatrixLoader, dyn_spmatrix_r>)
    ->Name("RawReader/row")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(Hooks<VarloxMatrixLoader, spmatrix_spec>)
    ->Name("Hooks/column")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(Hooks<QuentaMatrixLoader, dyn_spmatrix_r>)
    ->Name("Hooks/row")->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(Description<VarloxMatrixLoader, spmatrix_spec>)
    ->Name("Description/column")->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

// The generated model files are large: they go when the run ends.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(workDir());
  return 0;
}
