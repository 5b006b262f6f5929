#include "spmatrix_spec.h"

#include <algorithm>

spmatrix_spec::spmatrix_spec(int n) : dyn_spmatrix_c(n) {
  rowsumcap = capacity;
  rowsum = new double[rowsumcap]();
}

spmatrix_spec::~spmatrix_spec() { delete[] rowsum; }

void spmatrix_spec::dyn_set(int i, int j, double v) {
  dyn_spmatrix_c::dyn_set(i, j, v);
  if (i >= rowsumcap) {
    int cap = rowsumcap;
    while (cap <= i) cap += increment;
    double* grown = new double[cap]();
    std::copy(rowsum, rowsum + rowsumcap, grown);
    delete[] rowsum;
    rowsum = grown;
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
  rowsumcap = 0;
}
