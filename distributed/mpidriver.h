// Small services the drivers of the distributed programs share: printing on
// rank 0, the split between the program's own options and PETSc's, and the
// figures of -stats.
#pragma once

#include <petscmat.h>

#include <functional>
#include <string>
#include <vector>

class OutputFile;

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
