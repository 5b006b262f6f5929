// The inner loops of the solvers, over the column lines of the uniformized
// matrix P as the generator container stores them (column j lists P(r, j)
// with r as the entry's index). Entries whose index is n or more belong to a
// state that has no column: nothing flows into it, and they are left out.
#pragma once

#include <vector>

#include "growingcontainers.h"

using ColumnLines = TSparseMatrixBasic<double>::Lines;

// Q becomes P = I + Q/q in place, with a stored diagonal entry for every
// state: d, the exit rates, becomes that diagonal, entry by entry
// diagonal(e, q) (each solver keeps the rounding its digits have always had).
// The rates keep their table form when they have it, and what only
// insertions need is given back.
void UniformizeLines(TSparseMatrixBasic<double>& Q, std::vector<double>& d, double q,
                     double (*diagonal)(double e, double q));

// Power sweep: pi[j] = Σ_r P(r, j)·old[r], clamped.
void PowerSweep(const ColumnLines& P, const double* old, double* pi);

// Over-relaxed Gauss-Seidel sweep: components updated earlier in the sweep
// are used at once; results clamped.
void RelaxationSweep(const ColumnLines& P, double* pi, double omega);

// max_j |(πP)_j − π_j|
double SweepResidual(const ColumnLines& P, const double* pi);

// How the moment steps share the rows of P among threads. Each part owns
// whole blocks of kRowBlock rows and adds, column by column in increasing
// order, the entries that fall into its rows: every row sums its terms in the
// same order whatever the number of parts. A part reads only the blocks of
// kRowBlock columns that reach its rows (its own and a few more when
// transitions stay near their state in the state order). The dot products
// with P0 are summed per block and the blocks added in order.
struct StepPlan {
  int parts = 1;
  std::vector<int> rowFrom;                   // parts+1 row bounds, at block bounds
  std::vector<std::vector<int>> columnBlocks;  // per part: the column blocks it reads, increasing
  std::vector<double> blockSums;              // per block: its share of the dot products
};

// The plan for the moment steps over P with M moment columns, for the
// current thread count.
StepPlan PlanMomentSteps(const ColumnLines& P, int M);

// One uniformization step of the moment recursion:
// U^(m) ← P·U^(m) + diag(R)·U^(m−1) for m = 1 … M−1, all from the previous
// step's vectors, and dot[m] = P0·U^(m) of the new ones. U^(0) = 1 is not
// stored; orders 1 … M−1 are interleaved by state (U[r·(M−1) + m−1]) so that
// one pass over the matrix serves every order. W, of the same size, holds on
// entry the step's reward term diag(R)·U^(m−1) (MomentRewardTerm lays it down
// before the first step); the result is left in U, and W holds the next
// step's reward term.
void MomentStep(const ColumnLines& P, StepPlan& plan, const double* R, const double* P0, int M,
                std::vector<double>& U, std::vector<double>& W, double* dot);

// W = diag(R)·U^(m−1) for m = 1 … M−1 (U^(0) = 1), in MomentStep's layout.
void MomentRewardTerm(const double* R, int n, int M, const std::vector<double>& U, std::vector<double>& W);

// MomentStep for M = 2 (the mean alone), one pass over the vectors instead of
// two on one thread: U ← P·U + R with W = R on entry and on return, as above;
// what it returns is P0·U of the vector it started from (the previous step's
// dot product), so the last step's comes from a final BlockDot.
double MeanStep(const ColumnLines& P, StepPlan& plan, const double* R, const double* P0,
                std::vector<double>& U, std::vector<double>& W);

// Σ_r P0[r]·u[r] summed as the steps sum it: per block, blocks in order.
double BlockDot(const double* P0, const double* u, int n);
