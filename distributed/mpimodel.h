// A Markov reward model spread over the ranks of a communicator: the
// generator as a row-partitioned PETSc matrix (row k: the rates out of state
// k, diagonal minus their sum) and the vectors R and P0 with the same layout.
// Filled from a raw model file read in parallel, or from PETSc's binary
// format, which PETSc reads in parallel as well.
#pragma once

#include <petscmat.h>

#include "csr.h"

#include <string>
#include <vector>

struct DistModel {
  Mat Q = nullptr;
  Vec R = nullptr;
  Vec P0 = nullptr;
  bool haveR = false;   // given by the input, not a default
  bool haveP0 = false;
  long long lengthR = 0, lengthP0 = 0;  // raw input: their lengths as the file gave them
  bool ordered = true;  // raw input: listed by source state
  long long repeated = 0;   // raw input: transitions listed again (the earlier rates gave way)
  long long selfLoops = 0;  // raw input: self-loops with a rate, dropped
  // Raw input on one rank: the compressed rows Q is built on, kept until Q
  // is destroyed.
  struct Arrays {
    std::vector<PetscInt> rowStart, columns;
    std::vector<PetscScalar> values;
  } arrays;
  // Raw input on one rank, read for Calmora's multilevel solver: Qᵀ
  // compressed (row j: the rates into j and j's diagonal), in place of Q.
  CsrMatrix columns;
};

/* What rank 0 says about a raw file just read: rows exchanged because they
   were not listed by source state, transitions listed twice, self-loops. */
void DistReportReading(const DistModel& m);

enum DistLoadStatus { kDistLoaded = 0, kDistInputError = 1 };

// The form the generator is wanted in: PETSc's rows, or on one rank the
// columns when every state has an exit (Q otherwise).
enum DistForm { kDistRows, kDistColumnsOnOneRank };

/* Reads a raw model file. R and P0 are read only when wanted; missing ones
   stay null. On kDistInputError, message holds the text rank 0 prints. */
PetscErrorCode DistLoadRaw(MPI_Comm comm, const std::string& file, bool wantVectors, DistModel& m,
                           int* status, std::string& message, DistForm form = kDistRows);

/* Reads a file written by DistSave: Q, then R and P0. */
PetscErrorCode DistLoadBinary(MPI_Comm comm, const std::string& file, DistModel& m, int* status,
                              std::string& message);

/* Writes Q, R and P0 (all three must exist) in PETSc's binary format. */
PetscErrorCode DistSave(MPI_Comm comm, const std::string& file, const DistModel& m);

/* Fills in the defaults of the vectors the input left out (those of every
   program that reads a model: R all ones, P0 all mass on state 0); *defaulted
   names them, in that order. */
PetscErrorCode DistDefaults(MPI_Comm comm, DistModel& m, std::vector<std::string>* defaulted);

PetscErrorCode DistDestroy(DistModel& m);

/* Largest exit rate: −(smallest diagonal entry), at least 0. */
PetscErrorCode DistMaxExitRate(Mat Q, double* q);
