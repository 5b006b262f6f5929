/*
 * Copies the column-stored generator into compressed arrays, either as stored or regrouped by
 * source row through a counting pass, a prefix sum and a placing pass; both drop entries whose
 * index is n or more.
 */
#include "flatmatrix.h"

void FlattenColumns(TSparseMatrixBasic<double>& Q, FlatMatrix& out) {
  int n = Q.Size();
  out.n = n;
  out.start.assign(n + 1, 0);
  out.index.clear();
  out.value.clear();
  for (int col = 0; col < n; ++col) {
    for (int k = 0, count = Q.ColSize(col); k < count; ++k) {
      int row;
      double v = Q.GetCol(row, col, k);
      if (row >= n) continue;
      out.index.push_back(row);
      out.value.push_back(v);
    }
    out.start[col + 1] = static_cast<int>(out.index.size());
  }
}

void FlattenRows(TSparseMatrixBasic<double>& Q, FlatMatrix& out) {
  int n = Q.Size();
  out.n = n;
  out.start.assign(n + 1, 0);
  for (int col = 0; col < n; ++col) {
    for (int k = 0, count = Q.ColSize(col); k < count; ++k) {
      int row;
      Q.GetCol(row, col, k);
      if (row < n) ++out.start[row + 1];
    }
  }
  // Prefix sum turns per-row counts into offsets: counts 2, 0, 1 give start 0, 2, 2, 3.
  for (int r = 0; r < n; ++r) out.start[r + 1] += out.start[r];
  out.index.assign(out.start[n], 0);
  out.value.assign(out.start[n], 0.0);
  // next[r] is row r's next free slot; walking the columns in order leaves each row's entries in
  // ascending column order.
  std::vector<int> next(out.start.begin(), out.start.end() - 1);
  for (int col = 0; col < n; ++col) {
    for (int k = 0, count = Q.ColSize(col); k < count; ++k) {
      int row;
      double v = Q.GetCol(row, col, k);
      // The same filter as the counting pass, so every placed entry has a counted slot.
      if (row >= n) continue;
      int slot = next[row]++;
      out.index[slot] = col;
      out.value[slot] = v;
    }
  }
}
