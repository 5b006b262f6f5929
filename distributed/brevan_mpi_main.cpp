// brevan_mpi: brevan's moments of the accumulated reward with the model spread
// over MPI ranks. Run as `mpirun -np P brevan_mpi -raw <file> -o <out> …` or
// as a single process; PETSc's own options pass through.
#include <petscmat.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <iterator>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "modelargs.h"
#include "modeldefaults.h"
#include "optionnumber.h"
#include "outputfile.h"
#include "mpidriver.h"
#include "mpimodel.h"
#include "mpimoments.h"

namespace {

// OwnOption refuses any -numofmoms above this.
const int kMaxMoments = 170;          // beyond 170! a double overflows

// PetscProgram prints these lines when no arguments are given, or when -h or --help is the only
// argument.
const char* const kUsage[] = {
    "Usage:",
    "  brevan_mpi -raw <inputfile> -o <outfile> [options] [PETSc options]",
    "  brevan_mpi -load <binfile> -o <outfile> [options] [PETSc options]",
    "  run as: mpirun -np <P> brevan_mpi ...",
    "Options:",
    "  -normalized: Accepted for compatibility; the results are not normalized",
    "  -numofmoms: Number of moments to compute. Default: 4",
    "  -time <t>: The time point to compute. Default: 1",
    "  -time from=<tfrom> to=<tto> steps=<#steps>: Compute moments in the given interval",
    "  -save <binfile>: also write the model in PETSc's binary format (read back by -load)",
    "  -o <outfile>: The result file",
    "  -t: stop after loading",
    "  -v: accepted; the model is not echoed, as no rank holds all of it",
    "  -stats: report states, non-zeros, time per step and peak memory per rank",
};

// Filled by OwnOption and ParseDistArguments before PETSc starts; Run only reads it.
struct Settings {
  DistModelArgs model;
  int nmoms = 4;
  double time = 1.0;
  std::vector<double> grid;
  // When false, grid is ignored and the single time is used.
  bool haveGrid = false;
  bool test = false;
  bool echo = false;
  bool stats = false;
};

// The program's own options besides the model's; true when argv[*a] is one.
bool OwnOption(Settings& s, int argc, char** argv, int* a, std::string* error) {
  const std::string arg = argv[*a];
  if (arg == "-normalized") {
    // -normalized takes no value, so only its own word is consumed.
    ++*a;  // accepted; the moments are reported unnormalized
  } else if (arg == "-numofmoms") {
    // The count is read over the whole long long range, so a negative or over-large number gets
    // its own message rather than the generic one.
    long long count = 0;
    // Two words are consumed even on error; ParseDistArguments stops at the first non-empty error.
    if (*a + 1 >= argc) *error = "Missing the argument of option '-numofmoms'!";
    else if (!OptionInteger(argv[*a + 1], LLONG_MIN, LLONG_MAX, &count)) *error = BadMomentCount(argv[*a + 1]);
    else if (count < 0) *error = "Negative number of moments in option '-numofmoms'!";
    else if (count > kMaxMoments) *error = "Too many moments in option '-numofmoms' (at most 170)!";
    else s.nmoms = static_cast<int>(count);
    *a += 2;
  } else if (arg == "-time") {
    *error = ReadTimeOption(argc, argv, a, {&s.time, &s.grid, &s.haveGrid});
  } else if (arg == "-t") {
    s.test = true;
    ++*a;
  } else if (arg == "-v") {
    s.echo = true;
    ++*a;
  } else if (arg == "-stats") {
    s.stats = true;
    ++*a;
  } else {
    // False lets ParseDistArguments try -o, -raw, -load, -save and then the PETSc options.
    return false;
  }
  return true;
}

// The program's options; the others are kept for PETSc in petscArgs.
std::string ParseArguments(int argc, char** argv, Settings& s, std::vector<char*>& petscArgs) {
  DistArgRules rules;
  // ParseDistArguments calls this hook first for every word; it writes into s by reference.
  rules.ownOption = [&s](int c, char** v, int* a, std::string* error) { return OwnOption(s, c, v, a, error); };
  return ParseDistArguments(argc, argv, rules, s.model, petscArgs);
}

void Progress(int k, int G) {
  // G=200 prints every 4th step. Below 50 steps every step is printed, which also keeps G/50 from
  // being zero in the modulo.
  if (G < 50 || k % (G / 50) == 0) RootErr("  g=%d\n", k);
}

// One line per time point: the time and the moments, each followed by a TAB;
// order 0 with 10 digits, the higher orders with 18, as brevan writes them.
void WriteResults(std::ostream& os, const std::vector<double>& times, const std::vector<double>& res, int J) {
  // res holds J+1 values per time point, row after row: with J=4, moment 3 of time point 2 is at
  // 2*5+3 = 13.
  for (size_t i = 0; i < times.size(); ++i) {
    os << times[i] << '\t';
    for (int j = 0; j <= J; ++j) {
      os.precision(j == 0 ? 10 : 18);
      os << res[i * (J + 1) + j] << '\t';
    }
    // std::endl also flushes each line.
    os << std::endl;
  }
}

PetscErrorCode Run(const Settings& s, int* status) {
  MPI_Comm comm = PETSC_COMM_WORLD;
  *status = 1;
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  // The result files are checked before anything is read: neither may be an
  // input, and each replaces its old file only once it is complete.
  const DistModelArgs& in = s.model;
  OutputFile file, saveFile;
  std::string writingOut, writingSave, why;
  // With -t no result file is opened, because the run stops after loading.
  if (in.haveOut && !s.test && !RootOpenResult(file, in.out, {in.input()}, &writingOut, &why)) {
    RootOut("Cannot create output file '%s'! (%s)\n", in.out.c_str(), why.c_str());
    // Returning 0 means no PETSc error, while status stays 1.
    return 0;
  }
  // OpenSaveFile prints its own message.
  if (!in.save.empty() && !OpenSaveFile(in, saveFile, &writingSave)) return 0;
  double started = MPI_Wtime();
  DistModel m;
  bool loaded = false;
  // wantVectors is true because R and P0 are needed here.
  PetscCall(LoadDistModel(comm, in, true, m, &loaded));
  if (!loaded) return 0;
  if (!in.raw.empty()) {
    // A vector sized before later matrix lines added states is refused, as brevan refuses it.
    PetscInt n = 0;
    PetscCall(MatGetSize(m.Q, &n, nullptr));
    // Each vector that was given must have the generator's n entries.
    for (auto [given, length, name] : {std::tuple{m.haveR, m.lengthR, "R"}, std::tuple{m.haveP0, m.lengthP0, "P0"}}) {
      const std::string wrong = given ? WrongLengthText(name, length, static_cast<int>(n)) : "";
      if (!wrong.empty()) {
        RootOut("%s\n", wrong.c_str());
        // DistDestroy's error code is returned while status stays 1.
        return DistDestroy(m);
      }
    }
  }
  std::vector<std::string> defaulted;
  // Vectors not given get defaults; a notice is printed only for names whose DefaultNotice text is
  // non-empty.
  PetscCall(DistDefaults(comm, m, &defaulted));
  for (const std::string& name : defaulted)
    if (!DefaultNotice(name).empty()) RootOut("%s\n", DefaultNotice(name).c_str());
  // Saving after the defaults are set means the saved model holds every vector.
  if (!in.save.empty()) {
    bool saved = false;
    PetscCall(SaveDistModel(comm, in, saveFile, writingSave, m, &saved));
    if (!saved) return DistDestroy(m);
  }
  // The load time includes the save.
  const double loadSeconds = MPI_Wtime() - started;
  if (s.echo) RootOut("The model is not echoed: no rank holds all of it.\n");
  if (s.test) {
    *status = 0;
    return DistDestroy(m);
  }
  PetscScalar p0sum;
  PetscCall(VecSum(m.P0, &p0sum));
  // A zero sum is refused because the next step divides by it.
  if (p0sum == 0.0) {
    RootOut("The initial distribution P0 sums to 0!\n");
    return DistDestroy(m);
  }
  // P0 is scaled to sum to 1: (2, 6) becomes (0.25, 0.75).
  PetscCall(VecScale(m.P0, 1.0 / p0sum));
  std::vector<double> times = s.haveGrid ? s.grid : std::vector<double>{s.time};
  PetscInt states;
  MatInfo info;
  PetscCall(MatGetSize(m.Q, &states, nullptr));
  // The global non-zero count is used only in the -stats line.
  PetscCall(MatGetInfo(m.Q, MAT_GLOBAL_SUM, &info));

  RootErr("Starting Markov reward model analysis...\n");
  DistMomentsReport report;
  // The plan gives q, d and the step count before any step runs, so they can be printed first.
  PetscCall(DistMomentsPlan(m.Q, m.R, times, s.nmoms, &report));
  RootOut("q = %g\n", report.q);
  RootOut("d = %g\n", report.d);
  RootErr("q=%g\n", report.q);
  // The step count is reported only when q > 0.
  if (report.q > 0.0) {
    if (report.cut) RootErr("Warning: q*t is too large, the number of steps is cut at %d\n", report.steps);
    RootErr(" G=%d\n", report.steps);
  }
  std::vector<double> res;
  // Fills res with times.size() * (nmoms + 1) values.
  PetscCall(DistMomentsRun(m.Q, m.R, m.P0, times, s.nmoms, &report, Progress, res));
  // Prints the order-0 moment of each time point.
  for (size_t i = 0; i < times.size(); ++i) RootOut("--> %18.16g\n", res[i * (s.nmoms + 1)]);
  if (rank == 0 && !in.haveOut) {
    WriteResults(std::cout, times, res, s.nmoms);
    // A failure writing standard output ends the run with status 1.
    if (CheckStandardOutput() != 0) return DistDestroy(m);
  }
  // Only rank 0 writes the text into the temporary file; every rank still takes part in
  // RootCommitResult below, since it broadcasts.
  if (rank == 0 && in.haveOut) {
    std::ostringstream text;
    WriteResults(text, times, res, s.nmoms);
    std::fputs(text.str().c_str(), file.file());
  }
  if (in.haveOut && !RootCommitResult(file)) {
    RootOut("Cannot write output file '%s'!\n", in.out.c_str());
    return DistDestroy(m);
  }
  // PeakMemoryMaxMB and HaloMax reduce over all ranks, so every rank must reach them.
  if (s.stats) {
    int ranks = 1;
    MPI_Comm_size(comm, &ranks);
    double peak = PeakMemoryMaxMB(comm);
    long long halo = 0;
    PetscCall(HaloMax(m.Q, &halo));
    RootErr("stats: ranks=%d states=%d nonzeros=%.0f load=%.3f s steps=%d time per step=%.6f s (cpu %.6f s) "
            "halo per rank=%lld states x %d orders, peak memory per rank=%.1f MB\n",
            ranks, static_cast<int>(states), info.nz_used, loadSeconds, report.steps,
            report.steps > 0 ? report.stepSeconds / report.steps : 0.0,
            report.steps > 0 ? report.stepCpuSeconds / report.steps : 0.0, halo,
            report.d > 0.0 ? s.nmoms + 1 : 1, peak);
  }
  *status = 0;
  return DistDestroy(m);
}

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  std::vector<char*> petscArgs;
  // With no arguments nothing is parsed; PetscProgram then prints the usage.
  std::string error = argc < 2 ? "" : ParseArguments(argc, argv, s, petscArgs);
  return PetscProgram(argc, argv, error, petscArgs, kUsage, std::size(kUsage),
                      [&s](int* status) { return Run(s, status); });
}
