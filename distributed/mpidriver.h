// Small services the drivers of the distributed programs share: printing on
// rank 0, the model options and the split between the program's own options
// and PETSc's, the model read and saved, and the figures of -stats.
#pragma once

#include <petscmat.h>

#include <functional>
#include <string>
#include <vector>

#include "mpimodel.h"

class OutputFile;

// Where the model comes from and where the results go: -raw <file> or
// -load <binfile>, -save <binfile>, -o <outfile>.
struct DistModelArgs {
  std::string raw, load, save, out;
  bool haveOut = false;
  const std::string& input() const { return raw.empty() ? load : raw; }
};

// What one program adds to the shared arguments.
struct DistArgRules {
  // The program's own options, tried first: true when argv[*a] is one (then
  // *a is past it and *error holds its refusal, "" when it was sound).
  std::function<bool(int argc, char** argv, int* a, std::string* error)> ownOption;
  // Called with each option handed on to PETSc.
  std::function<void(const std::string& option)> petscOption;
  const char* rawWord = "<inputfile>";  // how the usage names the raw file
  bool outRequired = false;             // -o must be given
};

/* Reads argv[1..]: the program's own options, then -raw, -load, -save, -o,
   and hands every other option to PETSc (in petscArgs, after argv[0]).
   Returns the refusal, "" when all is well. */
std::string ParseDistArguments(int argc, char** argv, const DistArgRules& rules, DistModelArgs& s,
                               std::vector<char*>& petscArgs);

/* Opens the -save file on rank 0 (which may be no input, nor the result
   file); prints the refusal. Collective. */
bool OpenSaveFile(const DistModelArgs& s, OutputFile& file, std::string* writingPath);

/* Reads the model from -raw (with R and P0 when wantVectors) or -load; prints
   the message of a faulty input and what rank 0 says about the raw file.
   *loaded is false after a faulty input. */
PetscErrorCode LoadDistModel(MPI_Comm comm, const DistModelArgs& s, bool wantVectors, DistModel& m, bool* loaded,
                             DistForm form = kDistRows);

/* Writes the model into the -save file opened by OpenSaveFile and moves it
   (and PETSc's notes beside it) into place; *saved is false, with the
   message printed, when it cannot. */
PetscErrorCode SaveDistModel(MPI_Comm comm, const DistModelArgs& s, OutputFile& file, const std::string& writingPath,
                             const DistModel& m, bool* saved);

/* Opens a result file on rank 0 through the shared result-file writer (which
   refuses the inputs and writes beside the final name until Commit). Every
   rank learns the outcome and the name to write under (collective); why holds
   the reason on rank 0. */
bool RootOpenResult(OutputFile& file, const std::string& path, const std::vector<std::string>& inputs,
                    std::string* writingPath, std::string* why);
// Moves the result into place on rank 0; every rank learns the outcome.
bool RootCommitResult(OutputFile& file);

// printf on rank 0 of PETSC_COMM_WORLD, to stdout or stderr, flushed.
void RootOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void RootErr(const char* format, ...) __attribute__((format(printf, 1, 2)));

/* An argument the program does not know but PETSc may: "-name", with a value
   when the next argument does not start with '-' (or is a negative number).
   Returns how many arguments it takes, 0 when it is no option at all. */
int PetscOptionWidth(int argc, char** argv, int a);

// Largest peak resident memory over the ranks, in MB (collective).
double PeakMemoryMaxMB(MPI_Comm comm);

// Largest number of vector entries a rank receives from the others per
// product with A (the halo), over the ranks (collective).
PetscErrorCode HaloMax(Mat A, long long* halo);

// Warns on rank 0 about options that no one read (a mistyped option).
PetscErrorCode WarnUnusedOptions();

/* The frame of a distributed program: starts PETSc with the arguments the
   program left to it (petscArgs), prints the usage (no arguments at all) or the
   argument error on rank 0, or calls run, which sets the exit status; then
   warns about options nobody read and ends PETSc. Returns the exit status. */
int PetscProgram(int argc, char** argv, const std::string& error, std::vector<char*>& petscArgs,
                 const char* const* usage, size_t usageLines,
                 const std::function<PetscErrorCode(int*)>& run);
