/*
 * Shared driver of the MPI programs. ParseDistArguments splits the command line into the program's
 * own options and those passed on to PETSc. PetscProgram initializes PETSc, prints the usage or a
 * parse error, or runs the program body under a returning error handler, then finalizes. Only rank
 * 0 prints, and only rank 0 opens or commits result files; it broadcasts the outcome, so all ranks
 * take the same branch. The load, save and statistics helpers are collective and must be called on
 * every rank.
 */
#include "mpidriver.h"

#include "outofmemory.h"

#include <sys/resource.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpimodel.h"
#include "outputfile.h"

namespace {

// Only rank 0 prints, and flushes at once so nothing waits in the stdio buffer.
void RootPrint(std::FILE* stream, const char* format, va_list args) {
  int rank = 0;
  MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
  if (rank != 0) return;
  std::vfprintf(stream, format, args);
  std::fflush(stream);
}

// "-5" and "-1e-3" count as numbers but "1x" does not, so a negative value after a PETSc option is
// taken as its value.
bool IsNumber(const char* s) {
  char* end = nullptr;
  std::strtod(s, &end);
  return end != s && *end == '\0';
}

}  // namespace

void RootOut(const char* format, ...) {
  va_list args;
  va_start(args, format);
  RootPrint(stdout, format, args);
  va_end(args);
}

void RootErr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  RootPrint(stderr, format, args);
  va_end(args);
}

int PetscOptionWidth(int argc, char** argv, int a) {
  const char* arg = argv[a];
  // Non-options such as "x", "-" and "-3" give 0.
  if (arg[0] != '-' || arg[1] == '\0' || IsNumber(arg)) return 0;
  // "-ksp_rtol 1e-12" gives 2, and "-log_view -o" gives 1, because "-o" is not a number.
  if (a + 1 < argc && (argv[a + 1][0] != '-' || IsNumber(argv[a + 1]))) return 2;
  return 1;
}

double PeakMemoryMaxMB(MPI_Comm comm) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is in kilobytes on Linux; dividing by 1024 gives megabytes, and the maximum over all
  // ranks is taken.
  double mine = usage.ru_maxrss / 1024.0, top = 0.0;
  MPI_Allreduce(&mine, &top, 1, MPI_DOUBLE, MPI_MAX, comm);
  return top;
}

PetscErrorCode WarnUnusedOptions() {
  PetscInt count = 0;
  PetscCall(PetscOptionsAllUsed(nullptr, &count));
  // PetscOptionsLeft reports the options that were never used.
  if (count > 0) PetscCall(PetscOptionsLeft(nullptr));
  return 0;
}

PetscErrorCode HaloMax(Mat A, long long* halo) {
  PetscBool distributed = PETSC_FALSE;
  PetscCall(PetscObjectTypeCompare(reinterpret_cast<PetscObject>(A), MATMPIAIJ, &distributed));
  long long mine = 0;
  if (distributed) {
    Mat diagonal, offDiagonal;
    const PetscInt* columns;
    // In an MPIAIJ matrix the off-diagonal block has one column per off-rank state this rank
    // reads; other matrix types count 0.
    PetscCall(MatMPIAIJGetSeqAIJ(A, &diagonal, &offDiagonal, &columns));
    PetscInt count;
    PetscCall(MatGetSize(offDiagonal, nullptr, &count));
    mine = count;
  }
  PetscCallMPI(MPI_Allreduce(&mine, halo, 1, MPI_LONG_LONG, MPI_MAX, PetscObjectComm(reinterpret_cast<PetscObject>(A))));
  return 0;
}

int PetscProgram(int argc, char** argv, const std::string& error, std::vector<char*>& petscArgs,
                 const char* const* usage, size_t usageLines,
                 const std::function<PetscErrorCode(int*)>& run) {
  ExitCleanlyWhenOutOfMemory();
  // -h or --help alone: the usage and status 0 (PETSc does not see the option).
  const bool help = argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
  // On help or no arguments PETSc sees only the program name, so it never acts on -h.
  if (argc < 2 || help) petscArgs.assign(1, argv[0]);
  int pargc = static_cast<int>(petscArgs.size());
  // The list ends in a null entry like main's argv, and pargc does not count it.
  petscArgs.push_back(nullptr);
  char** pargv = petscArgs.data();
  PetscCall(PetscInitialize(&pargc, &pargv, nullptr, nullptr));
  int status = 1;
  if (argc < 2 || help) {
    for (size_t i = 0; i < usageLines; ++i) RootOut("%s\n", usage[i]);
    // The usage alone without -h or --help still exits with 1.
    if (help) status = 0;
  } else if (!error.empty()) {
    // The parse error is printed after initialization, so only rank 0 prints it.
    RootOut("%s\n", error.c_str());
  } else {
    // A failure inside PETSc or MPI ends the run with a message and status 1,
    // never with PETSc's trace and its own error code as the exit status.
    PetscCall(PetscPushErrorHandler(PetscReturnErrorHandler, nullptr));
    // Under PetscReturnErrorHandler a PetscCall inside run returns its code instead of aborting,
    // so the code can be reported here.
    PetscErrorCode failed = run(&status);
    PetscCall(PetscPopErrorHandler());
    if (failed) {
      const char* text = nullptr;
      // PetscErrorMessage may leave text null, so a fallback text is used.
      PetscErrorMessage(failed, &text, nullptr);
      RootErr("Error: the computation failed in PETSc (%s)!\n", text ? text : "unknown error");
      status = 1;
    } else {
      // Unused options are reported only after a successful run.
      PetscCall(WarnUnusedOptions());
    }
  }
  PetscCall(PetscFinalize());
  return status;
}

bool RootOpenResult(OutputFile& file, const std::string& path, const std::vector<std::string>& inputs,
                    std::string* writingPath, std::string* why) {
  int rank = 0;
  MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
  std::vector<char> name;
  // Only rank 0 opens the file, and why is set only there. A length of 0 tells every rank that the
  // open failed.
  if (rank == 0 && file.Open(path, inputs, why)) {
    const std::string& writing = file.writingPath();
    name.assign(writing.begin(), writing.end());
  }
  int length = static_cast<int>(name.size());
  // The length goes out first so the other ranks can size their buffer before receiving the name.
  MPI_Bcast(&length, 1, MPI_INT, 0, PETSC_COMM_WORLD);
  name.resize(static_cast<size_t>(length));
  if (length > 0) MPI_Bcast(name.data(), length, MPI_CHAR, 0, PETSC_COMM_WORLD);
  writingPath->assign(name.begin(), name.end());
  return length > 0;
}

std::string ParseDistArguments(int argc, char** argv, const DistArgRules& rules, DistModelArgs& s,
                               std::vector<char*>& petscArgs) {
  petscArgs.push_back(argv[0]);
  for (int a = 1; a < argc;) {
    const std::string arg = argv[a];
    auto value = [&](const char* missing, std::string& into) -> std::string {
      if (a + 1 >= argc) return missing;
      into = argv[a + 1];
      a += 2;
      return "";
    };
    std::string error;
    // A word the program claims here needs nothing more; the hook has already consumed it.
    if (rules.ownOption && rules.ownOption(argc, argv, &a, &error)) {
    } else if (arg == "-o") {
      error = value("Missing output file name!", s.out);
      // haveOut is set even when the name is missing; the error ends parsing anyway.
      s.haveOut = true;
    } else if (arg == "-raw") {
      error = value("Missing the name of the raw file!", s.raw);
    } else if (arg == "-load") {
      error = value("Missing the name of the binary file!", s.load);
    } else if (arg == "-save") {
      error = value("Missing the name of the binary file!", s.save);
    } else if (int width = PetscOptionWidth(argc, argv, a)) {
      // The hook sees only the option's name, never its value.
      if (rules.petscOption) rules.petscOption(arg);
      for (int k = 0; k < width; ++k) petscArgs.push_back(argv[a + k]);
      a += width;
    } else {
      return "Unknown option: '" + arg + "'!";
    }
    if (!error.empty()) return error;
  }
  // Exactly one of -raw and -load must be given; both or neither is refused.
  if (s.raw.empty() == s.load.empty())
    return std::string("Give the model as one of -raw ") + rules.rawWord + " or -load <binfile>!";
  if (rules.outRequired && s.out.empty()) return "Missing output file name!";
  return "";
}

bool OpenSaveFile(const DistModelArgs& s, OutputFile& file, std::string* writingPath) {
  // The binary file may not overwrite the input or the result file.
  std::vector<std::string> taken = {s.input()};
  if (s.haveOut) taken.push_back(s.out);
  std::string why;
  if (RootOpenResult(file, s.save, taken, writingPath, &why)) return true;
  RootOut("Cannot create the binary file '%s'! (%s)\n", s.save.c_str(), why.c_str());
  return false;
}

PetscErrorCode LoadDistModel(MPI_Comm comm, const DistModelArgs& s, bool wantVectors, DistModel& m, bool* loaded,
                             DistForm form) {
  int status = 0;
  std::string message;
  if (!s.raw.empty())
    PetscCall(DistLoadRaw(comm, s.raw, wantVectors, m, &status, message, form));
  else
    PetscCall(DistLoadBinary(comm, s.load, m, &status, message));
  *loaded = status == kDistLoaded;
  if (!*loaded) {
    RootErr("%s", message.c_str());
    return 0;
  }
  DistReportReading(m);
  return 0;
}

PetscErrorCode SaveDistModel(MPI_Comm comm, const DistModelArgs& s, OutputFile& file, const std::string& writingPath,
                             const DistModel& m, bool* saved) {
  // The model is written to the temporary writing path first; the commit moves it into place.
  PetscCall(DistSave(comm, writingPath, m));
  // PETSc writes its notes beside the binary file; they follow it.
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  // The .info notes are renamed only when the writing path differs, and this happens before the
  // binary file is committed.
  if (rank == 0 && writingPath != s.save) std::rename((writingPath + ".info").c_str(), (s.save + ".info").c_str());
  *saved = RootCommitResult(file);
  if (!*saved) RootOut("Cannot write the binary file '%s'!\n", s.save.c_str());
  return 0;
}

bool RootCommitResult(OutputFile& file) {
  int rank = 0;
  MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
  // Only rank 0 commits; the others take its result from the broadcast.
  int ok = rank == 0 ? file.Commit() : 1;
  MPI_Bcast(&ok, 1, MPI_INT, 0, PETSC_COMM_WORLD);
  return ok != 0;
}
