#include "spmatrix_spec.h"

#include <algorithm>
#include <climits>

spmatrix_spec::spmatrix_spec(int n) : dyn_spmatrix_c(n) {
  rowsumcap = rowsumreserved_ = capacity;
  rowsum = new double[rowsumcap]();
}

spmatrix_spec::~spmatrix_spec() { delete[] rowsum; }

void spmatrix_spec::dyn_set(int i, int j, double v) {
  dyn_spmatrix_c::dyn_set(i, j, v);
  if (i >= rowsumcap) {
    // The array is reserved geometrically (as the line array is), so growing
    // by the small increment stays linear in the number of rows.
    int cap = rowsumcap;
    while (cap <= i) cap += increment;
    if (cap > rowsumreserved_) {
      int room = std::max(cap, rowsumreserved_ > INT_MAX / 2 ? cap : 2 * rowsumreserved_);
      double* grown = new double[room]();
      std::copy(rowsum, rowsum + rowsumcap, grown);
      delete[] rowsum;
      rowsum = grown;
      rowsumreserved_ = room;
    }
    rowsumcap = cap;
  }
  if (i != j) rowsum[i] += v;
}

double spmatrix_spec::maxrowsum() const {
  double m = 0.0;
  for (int i = 0; i < rowsumcap; ++i) m = std::max(m, rowsum[i]);
  return m;
}

void spmatrix_spec::freerowsum() {
  delete[] rowsum;
  rowsum = nullptr;
  rowsumcap = rowsumreserved_ = 0;
}
