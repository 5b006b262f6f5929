// The non-zeros of a square matrix, both row-wise and column-wise. The
// transition matrix of every real model is sparse, so the distribution
// kernels run over its non-zeros instead of over all N × N elements.
#pragma once

#include <vector>

#include "cmx.h"

struct cmxnz {
  int n = 0;                  // dimension
  std::vector<int> rstart;    // n + 1 offsets into rcol/rval
  std::vector<int> rcol;      // column of each non-zero, ascending per row
  std::vector<double> rval;
  std::vector<int> cstart;    // n + 1 offsets into crow/cval
  std::vector<int> crow;      // row of each non-zero, ascending per column
  std::vector<double> cval;
};

// Row-wise and column-wise non-zeros of the leading n × n block of P,
// n = min(rows, cols).
void cmxnz_build(const cmx& P, cmxnz& out);

// Fills the column-wise half from the row-wise half (n, rstart, rcol, rval).
void cmxnz_columns(cmxnz& m);
