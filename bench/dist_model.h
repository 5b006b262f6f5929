// The generated models of the distribution benchmarks: a birth–death chain
// (a two-server queue) and a tandem of two bounded queues, reward = busy
// servers (0, 1 or 2, three reward classes), start empty, q·t = 50.
#pragma once

#include <sys/resource.h>

#include <cmath>
#include <vector>

#include "csr.h"
#include "cvec.h"
#include "distmodel.h"

namespace distbench {

struct BenchModel {
  CsrMatrix P;
  cvec R, P0, classes;
  double q = 0, t = 0;
};

inline void finish(int n, const std::vector<Triplet>& t, const std::vector<double>& R, BenchModel& m) {
  CsrFromTriplets(n, t, m.P);
  CsrSetGeneratorDiagonal(m.P);
  m.R.init(n);
  m.P0.init(n);
  for (int i = 0; i < n; i++) m.R[i] = R[i];
  m.P0[0] = 1.0;
  m.q = preproc(m.P, m.R, m.classes);
  m.t = 50.0 / m.q;
}

// N states: arrivals at rate 1.8, two servers of rate 1 each.
inline void birth_death(int N, BenchModel& m) {
  std::vector<Triplet> t;
  std::vector<double> R(N);
  for (int i = 0; i < N; i++) {
    if (i + 1 < N) t.push_back({i, i + 1, 1.8});
    if (i > 0) t.push_back({i, i - 1, i >= 2 ? 2.0 : 1.0});
    R[i] = i < 2 ? i : 2;
  }
  finish(N, t, R, m);
}

// About N states: queue 1 (arrivals 1, service 1.2, blocked when queue 2 is
// full) feeds queue 2 (service 1.1), both of capacity c - 1, c = √N.
inline void tandem(int N, BenchModel& m) {
  int c = static_cast<int>(std::lround(std::sqrt(static_cast<double>(N))));
  auto id = [c](int a, int b) { return a * c + b; };
  std::vector<Triplet> t;
  std::vector<double> R(c * c);
  for (int a = 0; a < c; a++)
    for (int b = 0; b < c; b++) {
      if (a + 1 < c) t.push_back({id(a, b), id(a + 1, b), 1.0});
      if (a > 0 && b + 1 < c) t.push_back({id(a, b), id(a - 1, b + 1), 1.2});
      if (b > 0) t.push_back({id(a, b), id(a, b - 1), 1.1});
      R[id(a, b)] = (a > 0) + (b > 0);
    }
  finish(c * c, t, R, m);
}

inline double peak_mb() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

}  // namespace distbench
