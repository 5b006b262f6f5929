// Containers that the rule engine fills directly: loading a description into
// one of them stores every generated element through the Add hooks.
#pragma once

#include "growingcontainers.h"
#include "trule.h"

// A vector of per-state values (rewards, an initial distribution). Matrix
// elements that a description generates are ignored.
template <class T>
class TVector : public TVectorBasic<T>, public TRule {
 public:
  explicit TVector(int n = 0) : TVectorBasic<T>(n) {}
  using TRule::Add;
  // A repeated index replaces the earlier value; gaps stay zero.
  void Add(int index, double value) override { (*this)(index) = static_cast<T>(value); }
};

// A generator held line by line; with type 1 the rate of from → to is kept
// in column `to` with `from` as the entry's index. Vector elements are ignored.
template <class T>
class TSparseMatrix : public TSparseMatrixBasic<T>, public TRule {
 public:
  explicit TSparseMatrix(int matrixType) : TSparseMatrixBasic<T>(matrixType) {}
  using TRule::Add;
  // Assignment, not accumulation: a repeated element replaces the earlier one.
  // Queued, and placed in one pass when the matrix is first read.
  void Add(int from, int to, double value) override { this->Put(from, to, static_cast<T>(value)); }
};
