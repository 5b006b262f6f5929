// Stationary distribution π of a CTMC, πQ = 0 with Σπ = 1, on a
// row-partitioned generator.
//
// On one rank the serial multilevel aggregation solver of Calmora runs on
// Qᵀ's rows (Q's columns) in place; with more ranks, or when asked for, the
// Krylov path solves the transposed system Qᵀx = 0 with one balance
// equation (that of the fixed state k) replaced by x_k = 1: the matrix stays
// sparse, is non-singular for an irreducible chain, and the usual
// preconditioners (block Jacobi with ILU) apply. π is x normalized. The
// replaced equation is restored afterwards, and the residual check uses the
// full generator. The power method (π ← π(I + Q/p)) is the fallback.
#pragma once

#include <petscksp.h>

#include "csr.h"

struct SteadyOptions {
  bool power = false;      // the power method alone
  bool krylov = false;     // PETSc's Krylov solver also on one rank
  PetscInt fixed = 0;      // state whose balance equation is replaced
  double residualLimit = 1e-6;  // max_j |(πQ)_j| / (largest exit rate)
};

enum SteadyStatus { kSteadyConverged = 0, kSteadyNotConverged = 1, kSteadyInvalid = 2 };

struct SteadyReport {
  int status = kSteadyInvalid;
  int kspIterations = 0;   // all Krylov iterations, those of the refinement included
  int refinements = 0;     // refinement steps after the first Krylov solve
  double balance = 0.0;    // largest relative balance |(πQ)_j| / (π_j · exit rate) of the states ≥ 1e-12
  KSPConvergedReason kspReason = KSP_CONVERGED_ITERATING;
  bool usedKsp = false;
  int levels = 0;   // the multilevel solver (one rank): its levels and W-cycles
  int cycles = 0;
  bool fellBack = false;  // the Krylov result missed the residual: the power method went on
  int powerIterations = 0;
  double residual = 0.0;
  double seconds = 0.0;   // solve time
  double cpuSeconds = 0.0;  // processor time of this rank for the solve
};

// Called every 1000 power iterations with the relative change of π.
typedef void (*SteadyProgress)(int iteration, double diff);

/* Q: generator (row k: rates out of k, diagonal −(their sum)); it is replaced
   by its transpose to save memory (*Q then holds Qᵀ). pi gets π (layout of
   Q's rows). */
PetscErrorCode SteadyStateSolve(Mat* Q, const SteadyOptions& options, Vec pi, SteadyProgress progress,
                                SteadyReport* report);

/* One rank: Calmora's multilevel solver on T = Qᵀ (row j: the rates into j
   and j's diagonal), every state with an exit. pi (T.n entries) gets π. */
PetscErrorCode SteadyStateSolveColumns(const CsrMatrix& T, Vec pi, SteadyReport* report);
