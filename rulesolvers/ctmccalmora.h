// Stationary distribution of a continuous-time Markov chain whose generator
// (without diagonal) is held in a column-stored sparse matrix.
#pragma once

#include "growingcontainers.h"

enum CalmoraVariant {
  CALMORA_RELAXATION = 0,  // over-relaxation first, power method after stalls
  CALMORA_POWER = 1,       // power method throughout
  CALMORA_MULTILEVEL = 2   // multilevel aggregation; chains with a state
                           // without exits go to the power method
};

// Q: type 1, column `to` holds the rate from → to with `from` as the index;
// stored diagonal entries must be 0. On return past the input checks Q holds
// the same rates plus a stored zero diagonal entry for every state.
// pi receives the distribution (sized to the state count n = Q.Size()).
// Returns 0 when converged, 1 on invalid input or without convergence (pi is
// left untouched on invalid input, holds the last normalised iterate otherwise).
// threads: OpenMP threads of the multilevel solver (its π is the same for
// every count); the two sweep variants run on one.
// The multilevel solver holds every state of at least kCalmoraSmallest to a
// relative balance of 1e-9 of its own flow; a smaller `smallest` holds the
// states down to it as well (more cycles; the sweeps ignore it).
constexpr double kCalmoraSmallest = 1e-12;
int CTMCCalmora(TSparseMatrixBasic<double>& Q, TVectorBasic<double>& pi, CalmoraVariant variant, int threads = 1,
                double smallest = kCalmoraSmallest);


// Number of closed classes of the chain: sets of states that communicate and
// that no positive rate leaves. With more than one, the stationary
// distribution is not unique and depends on where the chain starts.
int CTMCClosedClasses(TSparseMatrixBasic<double>& Q);
