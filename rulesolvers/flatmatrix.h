// Contiguous copies of a column-stored generator, made once before the
// iterations so that every sweep runs over plain arrays.
#pragma once

#include <vector>

#include "growingcontainers.h"

// Compressed lines: entries start[l] … start[l+1]−1 belong to line l; index[k]
// is the other coordinate of entry k and value[k] its value.
struct FlatMatrix {
  int n = 0;
  std::vector<int> start;
  std::vector<int> index;
  std::vector<double> value;
};

// Columns of a type-1 matrix as they are stored (index = source state).
// Entries whose index is n or more are left out: such a state has no column,
// so nothing can flow into it.
void FlattenColumns(TSparseMatrixBasic<double>& Q, FlatMatrix& out);

// The same entries regrouped by their index (the source state): line r lists
// the transitions out of r, index = target column.
void FlattenRows(TSparseMatrixBasic<double>& Q, FlatMatrix& out);
