// Dense matrix of doubles stored as separately allocated rows. The loaders
// fill it element by element in any order; it grows on demand.
#pragma once

#include "cvec.h"

struct cmx {
  int nrow = 0;             // row count
  int ncol = 0;             // column count
  double** row = nullptr;   // owned table of nrow owned rows of ncol doubles

  cmx() = default;
  cmx(int rows, int cols);
  cmx(const cmx& other);
  cmx& operator=(const cmx&) = delete;
  ~cmx();

  int rlength() const { return nrow; }
  int clength() const { return ncol; }
  double operator()(int i, int j) const { return row[i][j]; }

  void setelem(int i, int j, double value);  // grows to hold (i, j) first
  void div(double x, cmx& out) const;        // out = this * (1/x)
  void adddiag(double x);                    // (i, i) += x for every row
  double rownorm(int i) const;               // signed sum of row i
  double mindiag() const;                    // smallest diagonal element
  int isquad() const { return nrow == ncol ? 1 : 0; }
  void reset();                              // every element 0.0
  void quadratize();                         // grow the smaller dimension
  void print() const;
};
