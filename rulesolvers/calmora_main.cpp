// Calmora: the stationary distribution of the chain a model description
// generates, one line per state.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "resultformat.h"

#include "checkedload.h"
#include "console.h"
#include "ctmccalmora.h"
#include "optionnumber.h"
#include "outofmemory.h"
#include "outputfile.h"
#include "pages.h"
#include "rulefilledcontainers.h"
#include "threads.h"

struct Options {
  ResultFormat format;
  CalmoraVariant solver = CALMORA_MULTILEVEL;
  int threads = 1;
  const char* reward = nullptr;
  double smallest = kCalmoraSmallest;
};

// -precision N, -csv, -solver NAME, -threads N, -reward FILE and -tail P may
// follow the two file names.
int ReadOptions(int argc, char** argv, Options& o) {
  ResultFormat& f = o.format;
  o.threads = ThreadCount();
  for (int a = 3; a < argc; ++a) {
    const char* value = a + 1 < argc ? argv[a + 1] : "";
    if (std::strcmp(argv[a], "-solver") == 0) {
      if (std::strcmp(value, "multilevel") == 0) {
        o.solver = CALMORA_MULTILEVEL;
      } else if (std::strcmp(value, "sor") == 0) {
        o.solver = CALMORA_POWER;
      } else {
        Message((std::string("Invalid solver: '") + value + "' (multilevel or sor)!").c_str());
        return 1;
      }
      ++a;
    } else if (std::strcmp(argv[a], "-threads") == 0) {
      if (a + 1 >= argc) {
        Message(ThreadCountMissing());
        return 1;
      }
      if (!ParseThreadCount(value, o.threads)) {
        Message(ThreadCountError(value).c_str());
        return 1;
      }
      ++a;
    } else if (std::strcmp(argv[a], "-reward") == 0) {
      if (a + 1 >= argc) {
        Message("Missing the reward description of option '-reward'!");
        return 1;
      }
      o.reward = argv[++a];
    } else if (std::strcmp(argv[a], "-tail") == 0) {
      // Held to the relative balance down to the normal range.
      if (!OptionReal(value, 1e-300, 1.0, &o.smallest)) {
        Message((std::string("Invalid tail probability: '") + value + "' (a number from 1e-300 to 1)!").c_str());
        return 1;
      }
      ++a;
    } else if (std::strcmp(argv[a], "-csv") == 0) {
      f.csv = true;
    } else if (std::strcmp(argv[a], "-precision") == 0 && a + 1 < argc &&
               ParsePrecision(argv[a + 1], f.precision)) {
      ++a;
    } else if (std::strcmp(argv[a], "-precision") == 0) {
      Message(PrecisionError(a + 1 < argc ? argv[a + 1] : "").c_str());
      return 1;
    } else {
      Message((std::string("Unknown option: '") + argv[a] + "'!").c_str());
      return 1;
    }
  }
  return 0;
}

// Formatting the probabilities is most of the writing: the threads format a
// window of them at a time, each its own share into fixed slots, and the
// lines are then written in state order, the bytes those of printf's
// "%18.15lg" (or "%.*lg") per line.
const int kSlot = 32;          // bytes of a formatted probability (at most 24 with 17 digits)
const int kShare = 1 << 11;    // probabilities a thread formats per window

void WriteDistribution(std::FILE* f, CheckedGenerator& Q, const TVector<double>& pi, const ResultFormat& format,
                       int threads) {
  const int n = pi.Size();
  const int digits = format.precision > 0 ? format.precision : 15;
  const bool own = !format.csv && format.precision <= 0;
  threads = threads < 1 ? 1 : threads;
  const int window = kShare * threads;
  std::vector<char> slots(static_cast<size_t>(std::min(n, window)) * kSlot);
  std::vector<int> length(std::min(n, window));
  const double* p = pi.Data();
  for (int start = 0; start < n; start += window) {
    const int m = std::min(window, n - start);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1 && m > kShare)
    for (int i = 0; i < m; ++i) {
      char* slot = slots.data() + static_cast<size_t>(i) * kSlot;
      char text[kGeneralSize];
      const int w = own ? FormatGeneral(text, p[start + i], 15, 18) : FormatGeneral(text, p[start + i], digits);
      length[i] = std::min(w, kSlot);
      std::memcpy(slot, text, length[i]);
    }
    for (int i = 0; i < m; ++i) {
      const int state = start + i;
      if (format.csv) {
        std::fprintf(f, "%d,%s,", state, CsvField(Q.GetIndex(state)).c_str());
      } else {
        std::fputc('[', f);
        std::fputs(Q.GetIndex(state), f);
        std::fputs("] = ", f);
      }
      std::fwrite(slots.data() + static_cast<size_t>(i) * kSlot, 1, length[i], f);
      std::fputc('\n', f);
    }
  }
}

int main(int argc, char** argv) {
  ExitCleanlyWhenOutOfMemory();
  MapLargeBlocks();
  bool help = argc >= 2 && IsHelpOption(argv[1]);
  Options options;
  const ResultFormat& format = options.format;
  if (argc >= 3 && !help && ReadOptions(argc, argv, options) != 0) return 1;
  if (argc < 3 || help) {
    std::printf(
        "Usage: Calmora <generator.m> <outputfile> [options]\n"
        "Options:\n"
        "  -solver <multilevel|sor>: The solver. Default: multilevel\n"
        "  -threads <N>: Threads of the solver. Default: one per core\n"
        "  -reward <R.mdl>: Also the long-run reward rate of this reward description\n"
        "  -tail <p>: Hold every probability down to p (below 1e-12) to the relative balance. Default: 1e-12\n"
        "  -csv: The result as comma-separated values with a header\n"
        "  -precision <digits>: Significant digits of the results (1 to 17)\n");
    return help ? 0 : 1;
  }
  // The result file is checked before the computation and replaces the old
  // file only when there is a result to write.
  OutputFile out;
  std::string why;
  if (!out.Open(argv[2], {argv[1]}, &why)) {
    std::printf("Cannot open result file! (%s)\n", why.c_str());
    return 2;
  }
  CheckedGenerator Q;
  if (Q.LoadDescription(argv[1], 0) != 0) {
    std::fprintf(stderr, "Generator description cannot be loaded ('%s')\n", argv[1]);
    return 1;
  }
  // Every state of the description is a state of the chain, also one that no
  // transition leads to (its column is made before the matrix is first read,
  // so that it gets its place with the others). The description stays loaded
  // for the state names.
  Q.EnsureSize(Q.StateCount());
  if (!CheckGenerator(Q, argv[1])) return 1;
  int closed = CTMCClosedClasses(Q);
  if (closed > 1)
    std::fprintf(stderr,
                 "Warning: the chain has %d closed classes; its stationary distribution is not unique and "
                 "depends on the initial state (this is one of them)\n",
                 closed);
  // The reward description is checked before the solve; only its values stay.
  CheckedVector R;
  if (options.reward != nullptr) {
    if (R.LoadDescription(options.reward, 0) != 0) {
      std::fprintf(stderr, "Reward description cannot be loaded ('%s')\n", options.reward);
      return 1;
    }
    if (!CheckVector(R, StateShape::Of(Q), options.reward)) return 1;
    R.ClearDescription(0);
  }
  TVector<double> pi(0);
  int status = CTMCCalmora(Q, pi, options.solver, options.threads, options.smallest);

  if (format.csv) std::fputs("state,name,p\n", out.file());
  const int digits = format.precision > 0 ? format.precision : 15;
  WriteDistribution(out.file(), Q, pi, format, options.threads);
  // The long-run reward rate Σ π_i R_i follows the states: in the result
  // file as a last line (a last row with an empty state field in CSV), and on
  // the standard output.
  if (options.reward != nullptr && pi.Size() > 0) {
    double rate = 0.0;
    for (int i = 0; i < pi.Size(); ++i) rate += pi(i) * (i < R.Size() ? R.Data()[i] : 0.0);
    if (format.csv)
      std::fprintf(out.file(), ",reward rate,%.*lg\n", digits, rate);
    else if (format.precision > 0)
      std::fprintf(out.file(), "reward rate = %.*lg\n", digits, rate);
    else
      std::fprintf(out.file(), "reward rate = %18.15lg\n", rate);
    std::printf("Long-run reward rate: %.*lg\n", digits, rate);
  }
  if (!out.Commit()) {
    Message("Cannot write result file");
    return 1;
  }
  if (status != 0) {
    // An invalid generator has been reported by the solver and left pi empty.
    if (pi.Size() > 0) Message("Steady state calculation did not converge");
    return 1;
  }
  return 0;
}
