#include "mpidriver.h"

#include "outofmemory.h"

#include <sys/resource.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "outputfile.h"

namespace {

void RootPrint(std::FILE* stream, const char* format, va_list args) {
  int rank = 0;
  MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
  if (rank != 0) return;
  std::vfprintf(stream, format, args);
  std::fflush(stream);
}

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
  if (arg[0] != '-' || arg[1] == '\0' || IsNumber(arg)) return 0;
  if (a + 1 < argc && (argv[a + 1][0] != '-' || IsNumber(argv[a + 1]))) return 2;
  return 1;
}

double PeakMemoryMaxMB(MPI_Comm comm) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  double mine = usage.ru_maxrss / 1024.0, top = 0.0;
  MPI_Allreduce(&mine, &top, 1, MPI_DOUBLE, MPI_MAX, comm);
  return top;
}

PetscErrorCode WarnUnusedOptions() {
  PetscInt count = 0;
  PetscCall(PetscOptionsAllUsed(nullptr, &count));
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
  if (argc < 2 || help) petscArgs.assign(1, argv[0]);
  int pargc = static_cast<int>(petscArgs.size());
  petscArgs.push_back(nullptr);
  char** pargv = petscArgs.data();
  PetscCall(PetscInitialize(&pargc, &pargv, nullptr, nullptr));
  int status = 1;
  if (argc < 2 || help) {
    for (size_t i = 0; i < usageLines; ++i) RootOut("%s\n", usage[i]);
    if (help) status = 0;
  } else if (!error.empty()) {
    RootOut("%s\n", error.c_str());
  } else {
    // A failure inside PETSc or MPI ends the run with a message and status 1,
    // never with PETSc's trace and its own error code as the exit status.
    PetscCall(PetscPushErrorHandler(PetscReturnErrorHandler, nullptr));
    PetscErrorCode failed = run(&status);
    PetscCall(PetscPopErrorHandler());
    if (failed) {
      const char* text = nullptr;
      PetscErrorMessage(failed, &text, nullptr);
      RootErr("Error: the computation failed in PETSc (%s)!\n", text ? text : "unknown error");
      status = 1;
    } else {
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
  if (rank == 0 && file.Open(path, inputs, why)) {
    const std::string& writing = file.writingPath();
    name.assign(writing.begin(), writing.end());
  }
  int length = static_cast<int>(name.size());
  MPI_Bcast(&length, 1, MPI_INT, 0, PETSC_COMM_WORLD);
  name.resize(static_cast<size_t>(length));
  if (length > 0) MPI_Bcast(name.data(), length, MPI_CHAR, 0, PETSC_COMM_WORLD);
  writingPath->assign(name.begin(), name.end());
  return length > 0;
}

bool RootCommitResult(OutputFile& file) {
  int rank = 0;
  MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
  int ok = rank == 0 ? file.Commit() : 1;
  MPI_Bcast(&ok, 1, MPI_INT, 0, PETSC_COMM_WORLD);
  return ok != 0;
}
