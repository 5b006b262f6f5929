// calmora_mpi: the stationary distribution of a CTMC given by a raw model
// file (or PETSc's binary form), with the generator spread over MPI ranks.
// Run as `mpirun -np P calmora_mpi -raw <file> -o <out>` or as a single
// process; PETSc's own options (-ksp_type, -pc_type, -log_view, …) pass through.
#include <petscksp.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "mpidriver.h"
#include "outputfile.h"
#include "mpimodel.h"
#include "mpisteady.h"
#include "pages.h"
#include "resultformat.h"

namespace {

const char* const kUsage[] = {
    "Usage: calmora_mpi -raw <model file> -o <outputfile> [options] [PETSc options]",
    "       calmora_mpi -load <binfile> -o <outputfile> [options] [PETSc options]",
    "  run as: mpirun -np <P> calmora_mpi ...",
    "Options:",
    "  -o <outputfile>: The result file",
    "  -power: the power method instead of the Krylov solver",
    "  -krylov: PETSc's Krylov solver also on one rank (there the default is Calmora's multilevel solver)",
    "  -fix <state>: the state whose balance equation is replaced by pi[state] = 1 (default 0; implies -krylov)",
    "  -save <binfile>: also write the model in PETSc's binary format (read back by -load)",
    "  -stats: report states, non-zeros, solve time, iterations and peak memory per rank",
    "  solver: -ksp_type, -pc_type, -ksp_rtol, ... (imply -krylov; default BiCGStab with hypre's BoomerAMG, rtol 1e-12)",
};

struct Settings {
  DistModelArgs model;
  SteadyOptions steady;
  bool stats = false;
};

// The program's own options besides the model's; true when argv[*a] is one.
bool OwnOption(Settings& s, int argc, char** argv, int* a, std::string* error) {
  const std::string arg = argv[*a];
  if (arg == "-power") {
    s.steady.power = true;
  } else if (arg == "-krylov") {
    s.steady.krylov = true;
  } else if (arg == "-stats") {
    s.stats = true;
  } else if (arg == "-fix") {
    if (*a + 1 >= argc) {
      *error = "Missing the state of option '-fix'!";
      return true;
    }
    const std::string text = argv[++*a];
    char* end = nullptr;
    long state = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || state < 0 || state > 2147483647L)
      *error = "Bad state in option '-fix': '" + text + "'!";
    s.steady.fixed = static_cast<PetscInt>(state);
    s.steady.krylov = true;
  } else {
    return false;
  }
  ++*a;
  return true;
}

std::string ParseArguments(int argc, char** argv, Settings& s, std::vector<char*>& petscArgs) {
  DistArgRules rules;
  rules.ownOption = [&s](int c, char** v, int* a, std::string* error) { return OwnOption(s, c, v, a, error); };
  // A setting of the Krylov solver or its preconditioner asks for that solver.
  rules.petscOption = [&s](const std::string& arg) {
    if (arg.rfind("-ksp_", 0) == 0 || arg.rfind("-pc_", 0) == 0 || arg.rfind("-sub_", 0) == 0) s.steady.krylov = true;
  };
  rules.rawWord = "<model file>";
  rules.outRequired = true;
  return ParseDistArguments(argc, argv, rules, s.model, petscArgs);
}

void Progress(int iteration, double diff) { RootErr("  diff=%lg (iteration %d)\n", diff, iteration); }

// One line "[i] = π_i" per state; every rank writes its own rows at their place.
PetscErrorCode WriteResult(const std::string& path, Vec pi, bool* opened) {
  MPI_Comm comm = PETSC_COMM_WORLD;
  MPI_File fh;
  int failed = MPI_File_open(comm, path.c_str(), MPI_MODE_CREATE | MPI_MODE_WRONLY, MPI_INFO_NULL, &fh);
  *opened = failed == MPI_SUCCESS;
  if (!*opened) return 0;
  PetscCallMPI(MPI_File_set_size(fh, 0));
  PetscInt lo, hi;
  PetscCall(VecGetOwnershipRange(pi, &lo, &hi));
  const PetscScalar* x;
  PetscCall(VecGetArrayRead(pi, &x));
  // Room for the longest lines up front ("[2147483647] = -1.23456789012345e-308"):
  // a string that grows holds its old and its new buffer at once, and the
  // room never written costs nothing.
  std::string text;
  text.reserve(static_cast<size_t>(hi - lo) * 40);
  char line[128];
  for (PetscInt i = lo; i < hi; ++i) {
    // "[%d] = %18.15lg\n", the number by the faster writer of the same bytes
    const auto index = std::to_chars(line + 1, line + 16, static_cast<int>(i)).ptr;
    line[0] = '[';
    std::memcpy(index, "] = ", 4);
    char* end = index + 4 + FormatGeneral(index + 4, x[i - lo], 15, 18);
    *end++ = '\n';
    text.append(line, static_cast<size_t>(end - line));
  }
  PetscCall(VecRestoreArrayRead(pi, &x));
  long long size = static_cast<long long>(text.size()), offset = 0;
  PetscCallMPI(MPI_Exscan(&size, &offset, 1, MPI_LONG_LONG, MPI_SUM, comm));
  int rank;
  MPI_Comm_rank(comm, &rank);
  if (rank == 0) offset = 0;
  // Pieces below 2^30 bytes keep every count an int.
  const long long kPiece = 1LL << 30;
  for (long long at = 0; at < size; at += kPiece) {
    int count = static_cast<int>(std::min(kPiece, size - at));
    PetscCallMPI(MPI_File_write_at(fh, offset + at, text.data() + at, count, MPI_CHAR, MPI_STATUS_IGNORE));
  }
  PetscCallMPI(MPI_File_close(&fh));
  return 0;
}

PetscErrorCode Run(const Settings& s, int* status) {
  MPI_Comm comm = PETSC_COMM_WORLD;
  *status = 1;
  // The result files are checked before anything is read: neither may be an
  // input, and each replaces its old file only once it is complete.
  const DistModelArgs& in = s.model;
  OutputFile result, saveFile;
  std::string writingResult, writingSave, why;
  if (!RootOpenResult(result, in.out, {in.input()}, &writingResult, &why)) {
    RootOut("Cannot open result file! (%s)\n", why.c_str());
    *status = 2;
    return 0;
  }
  if (!in.save.empty() && !OpenSaveFile(in, saveFile, &writingSave)) return 0;
  double started = MPI_Wtime();
  DistModel m;
  bool loaded = false;
  // On one rank the default solver reads the generator's columns, compressed
  // like the single-process programs' matrices, without PETSc's copy.
  const bool columns = in.save.empty() && !s.steady.power && !s.steady.krylov;
  PetscCall(LoadDistModel(comm, in, !in.save.empty(), m, &loaded, columns ? kDistColumnsOnOneRank : kDistRows));
  if (!loaded) return 0;
  if (!in.save.empty()) {
    // The saved model holds every vector; calmora_mpi reads none of them, so
    // their defaults go without a notice.
    std::vector<std::string> defaulted;
    PetscCall(DistDefaults(comm, m, &defaulted));
    bool saved = false;
    PetscCall(SaveDistModel(comm, in, saveFile, writingSave, m, &saved));
    if (!saved) return DistDestroy(m);
  }
  PetscCall(VecDestroy(&m.R));
  PetscCall(VecDestroy(&m.P0));
  const double loadSeconds = MPI_Wtime() - started;
  PetscInt states = m.columns.n;
  double nonzeros = static_cast<double>(m.columns.Entries());
  if (m.Q) {
    MatInfo info;
    PetscCall(MatGetSize(m.Q, &states, nullptr));
    PetscCall(MatGetInfo(m.Q, MAT_GLOBAL_SUM, &info));
    nonzeros = info.nz_used;
  }

  RootErr(" Starting CTMC steady state calculation...\n");
  Vec pi;
  if (m.Q)
    PetscCall(MatCreateVecs(m.Q, nullptr, &pi));
  else
    PetscCall(VecCreateMPI(comm, states, states, &pi));
  PetscCall(VecSet(pi, 0.0));
  SteadyReport report;
  if (m.Q)
    PetscCall(SteadyStateSolve(&m.Q, s.steady, pi, Progress, &report));
  else
    PetscCall(SteadyStateSolveColumns(m.columns, pi, &report));
  if (report.status == kSteadyInvalid) {
    RootErr("Invalid generator matrix\n");
  } else {
    if (report.usedKsp) {
      RootErr("  ksp iterations=%d (%s)\n", report.kspIterations, KSPConvergedReasons[report.kspReason]);
      RootErr("  refinement steps=%d relative balance=%lg\n", report.refinements, report.balance);
    }
    if (report.cycles > 0) RootErr("  levels=%d cycles=%d\n", report.levels, report.cycles);
    if (report.fellBack) RootErr("  Krylov solution missed the residual limit: continuing with the power method\n");
    if (report.powerIterations > 0) RootErr("  power iterations=%d\n", report.powerIterations);
    RootErr("  residual=%lg\n", report.residual);
  }
  RootErr(" End of CTMC steady state calculation\n");
  ReturnFreeHeap();  // the solver's work arrays, before the result's text is formed
  bool opened = false;
  PetscCall(WriteResult(writingResult, pi, &opened));
  if (opened && !RootCommitResult(result)) opened = false;
  if (!opened) {
    RootOut("Cannot open result file!\n");
    *status = 2;
  } else if (report.status == kSteadyNotConverged) {
    RootErr("Steady state calculation did not converge\n");
  } else if (report.status == kSteadyConverged) {
    *status = 0;
  }
  if (s.stats) {
    int ranks = 1;
    MPI_Comm_size(comm, &ranks);
    double peak = PeakMemoryMaxMB(comm);
    RootErr("stats: ranks=%d states=%d nonzeros=%.0f load=%.3f s solve=%.3f s (cpu %.3f s) ksp iterations=%d "
            "power iterations=%d peak memory per rank=%.1f MB\n",
            ranks, static_cast<int>(states), nonzeros, loadSeconds, report.seconds, report.cpuSeconds, report.kspIterations,
            report.powerIterations, peak);
  }
  PetscCall(VecDestroy(&pi));
  return DistDestroy(m);
}

}  // namespace

int main(int argc, char** argv) {
  MapLargeBlocks();
  Settings s;
  std::vector<char*> petscArgs;
  std::string error = argc < 2 ? "" : ParseArguments(argc, argv, s, petscArgs);
  return PetscProgram(argc, argv, error, petscArgs, kUsage, std::size(kUsage),
                      [&s](int* status) { return Run(s, status); });
}
