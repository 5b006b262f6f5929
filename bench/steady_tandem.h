// The tandem queue of bench/scale.sh as a generator with its diagonal: two
// M/M/1/K queues in series, arrivals 1, services 1.5 and 2; state a·(K+1) + b
// for a customers in the first queue and b in the second.
#pragma once

#include <vector>

#include "csr.h"

inline void TandemGenerator(int K, CsrMatrix& Q) {
  const int side = K + 1;
  std::vector<Triplet> t;
  t.reserve(3 * static_cast<size_t>(side) * side);
  for (int a = 0; a <= K; ++a)
    for (int b = 0; b <= K; ++b) {
      const int s = a * side + b;
      if (a < K) t.push_back({s, s + side, 1.0});
      if (a > 0 && b < K) t.push_back({s, s - side + 1, 1.5});
      if (b > 0) t.push_back({s, s - 1, 2.0});
    }
  CsrFromTriplets(side * side, t, Q);
  CsrSetGeneratorDiagonal(Q);
}
