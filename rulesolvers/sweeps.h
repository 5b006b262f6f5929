// The inner loops of the solvers, over contiguous copies of the matrix.
#pragma once

#include <vector>

#include "flatmatrix.h"

// Power sweep over P stored by columns: pi[j] = Σ_r P(r, j)·old[r], clamped.
void PowerSweep(const FlatMatrix& P, const double* old, double* pi);

// Over-relaxed Gauss-Seidel sweep over P stored by columns: components
// updated earlier in the sweep are used at once; results clamped.
void RelaxationSweep(const FlatMatrix& P, double* pi, double omega);

// One uniformization step of the moment recursion over P stored by rows:
// U^(m) ← P·U^(m) + diag(R)·U^(m−1) for m = 1 … M−1, all from the previous
// step's vectors, and dot[m] = P0·U^(m) of the new ones. U^(0) = 1 is not
// stored; orders 1 … M−1 are interleaved by state (U[r·(M−1) + m−1]) so that
// one pass over the matrix serves every order. W is a work area of the same
// size; the result is left in U.
void MomentStep(const FlatMatrix& P, const double* R, const double* P0, int M, std::vector<double>& U,
                std::vector<double>& W, double* dot);
