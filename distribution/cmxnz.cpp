/*
 * cmxnz_build collects the non-zeros of a dense matrix's leading square block row by row, then
 * cmxnz_columns derives the column-wise copy with a counting sort; cmxnz_columns reads only n and
 * the row-wise arrays.
 */
#include "cmxnz.h"

#include <cstddef>

void cmxnz_build(const cmx& P, cmxnz& out) {
  int n = P.nrow < P.ncol ? P.nrow : P.ncol;
  out.n = n;
  out.rstart.assign(1, 0);
  out.rcol.clear();
  out.rval.clear();
  for (int i = 0; i < n; i++) {
    const double* r = P.row[i];
    for (int j = 0; j < n; j++) {
      if (r[j] != 0.0) {
        out.rcol.push_back(j);
        out.rval.push_back(r[j]);
      }
    }
    out.rstart.push_back(static_cast<int>(out.rcol.size()));
  }
  cmxnz_columns(out);
}

// A counting sort by column; rows are visited in ascending order, so every
// column lists its rows ascending.
void cmxnz_columns(cmxnz& m) {
  int n = m.n;
  std::size_t nnz = m.rcol.size();
  m.cstart.assign(static_cast<std::size_t>(n) + 1, 0);
  // Counts land one slot ahead, so the prefix sum below leaves each column's start offset.
  for (int j : m.rcol) m.cstart[static_cast<std::size_t>(j) + 1]++;
  for (int j = 0; j < n; j++) m.cstart[j + 1] += m.cstart[j];
  m.crow.resize(nnz);
  m.cval.resize(nnz);
  // The next free slot of each column, starting at its offset.
  std::vector<int> next(m.cstart.begin(), m.cstart.end() - 1);
  for (int i = 0; i < n; i++) {
    for (int p = m.rstart[i]; p < m.rstart[i + 1]; p++) {
      int slot = next[m.rcol[p]]++;
      m.crow[slot] = i;
      m.cval[slot] = m.rval[p];
    }
  }
}
