// What a sparse loader holds, in forms a test can compare with expectations.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "matrixloader.h"
#include "spmatrix.h"

using Entries = std::vector<std::pair<int, double>>;
using Generator = std::map<std::pair<int, int>, double>;  // (line, index) -> stored value

// The entries of line k, in stored order.
inline Entries lineOf(const spmatrix_lines& m, int k) {
  Entries out;
  for (const spentry& e : m.lines[k]->entries) out.push_back({e.index, e.value});
  return out;
}

// Every stored entry keyed by (line, index): line k of a loader lists the
// transitions out of state k.
inline Generator generatorOf(const spmatrix_lines& m) {
  Generator g;
  for (int k = 0; k < m.n; ++k)
    for (const spentry& e : m.lines[k]->entries) g[{k, e.index}] = e.value;
  return g;
}

// A generator as a dense square matrix.
struct DenseGenerator {
  int nrow = 0, ncol = 0;
  std::vector<std::vector<double>> row;
  double rownorm(int i) const {
    double s = 0.0;
    for (double v : row[i]) s += v;
    return s;
  }
};

// The generator the distribution tools' loader holds, as a dense matrix.
inline DenseGenerator denseOf(const TripletMatrix& m) {
  CsrMatrix Q;
  buildGenerator(m, Q);
  DenseGenerator d{Q.n, Q.n, std::vector<std::vector<double>>(Q.n, std::vector<double>(Q.n, 0.0))};
  for (int i = 0; i < Q.n; ++i)
    for (int e = Q.ptr[i]; e < Q.ptr[i + 1]; ++e) d.row[i][Q.col[e]] = Q.Value(i, e);
  return d;
}
