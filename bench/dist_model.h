// The generated models of the distribution benchmarks: about 5 transitions
// per state, 5 reward classes and q·t = 50.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "cmxnz.h"
#include "cvec.h"

namespace distbench {

struct BenchModel {
  cmxnz P;
  cvec R, P0, classes;
  double q = 0, t = 0;
};

// A ring with random extra transitions; reward i mod 5. P = I + Q/q is built
// directly in sparse form (a dense 10^4 × 10^4 matrix would take 800 MB).
inline void generate(int N, BenchModel& m) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> target(0, N - 1);
  std::uniform_real_distribution<double> rate(0.5, 2.0);
  std::vector<std::vector<std::pair<int, double>>> out(N);
  std::vector<double> exit(N, 0.0);
  for (int i = 0; i < N; i++) {
    int targets[4] = {(i + 1) % N, (i + N - 1) % N, target(rng), target(rng)};
    for (int j : targets) {
      if (j == i) continue;
      double r = rate(rng);
      out[i].push_back({j, r});
      exit[i] += r;
    }
  }
  double q = 0;
  for (double e : exit) q = std::max(q, e);
  m.P.n = N;
  m.P.rstart.assign(1, 0);
  for (int i = 0; i < N; i++) {
    std::vector<std::pair<int, double>> entries;
    for (auto [j, r] : out[i]) entries.push_back({j, r / q});
    entries.push_back({i, 1.0 - exit[i] / q});
    std::sort(entries.begin(), entries.end());
    for (size_t k = 0; k < entries.size(); k++) {
      double v = entries[k].second;
      while (k + 1 < entries.size() && entries[k + 1].first == entries[k].first) v += entries[++k].second;
      if (v == 0.0) continue;
      m.P.rcol.push_back(entries[k].first);
      m.P.rval.push_back(v);
    }
    m.P.rstart.push_back(static_cast<int>(m.P.rcol.size()));
  }
  cmxnz_columns(m.P);
  m.R.init(N);
  m.P0.init(N);
  for (int i = 0; i < N; i++) m.R[i] = i % 5;
  m.P0[0] = 1.0;
  m.classes = m.R;
  m.classes.sortuniq();
  m.q = q;
  m.t = 50.0 / q;
}

inline double peak_mb() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

}  // namespace distbench
