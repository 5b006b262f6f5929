// A growable column matrix that also keeps, per row, the running sum of the
// off-diagonal values stored into it through dyn_set.
#pragma once

#include "spmatrix.h"

class spmatrix_spec : public dyn_spmatrix_c {
 public:
  double* rowsum;  // row sum per row index, zero-initialised
  int rowsumcap;   // number of elements of rowsum

  explicit spmatrix_spec(int n);
  spmatrix_spec(const spmatrix_spec&) = delete;
  ~spmatrix_spec();

  // Stores like dyn_spmatrix_c::dyn_set; then, for i != j, adds v to the row
  // sum of row i (every call adds, also when it overwrites an element).
  void dyn_set(int i, int j, double v) override;
  double maxrowsum() const;  // starts from 0.0: never negative
  void freerowsum();         // afterwards neither maxrowsum nor dyn_set

 private:
  int rowsumreserved_ = 0;  // elements allocated for rowsum (>= rowsumcap)
};
