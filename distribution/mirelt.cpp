#include "mirelt.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "distmodel.h"  // cmxtocsr, gettail
#include "poisson.h"
#include "threads.h"

int ieqcs(int k, int j, const cvec& R, const cvec& classes) { return classes[k] == R[j] ? 1 : 0; }

double omega(int k, int j, const cvec& R, const cvec& classes) { return classes[k] - R[j]; }

double mirelt(const cmx& P, const cvec& R, const cvec& classes, const cvec& P0,
              double t, double x, double q) {
  CsrMatrix A;
  cmxtocsr(P, A);
  return mirelt(A, R, classes, P0, t, x, q);
}

namespace {

// Everything one call of the kernel works on. The coefficients are stored
// index by index: A(i) is the vector over the states of coefficient index i,
// so that the sums over the predecessors of every state are one product of
// P' (stored as a matrix of its own) with a contiguous vector.
struct mwork {
  const CsrMatrix& PT;
  const cvec& R;
  const cvec& c;
  const cvec& P0;
  int N, G;
  int block;                   // indices per product with P'
  std::vector<double> w;       // Poisson weights 0 … G
  std::vector<double> A;       // (G + 1) x N
  std::vector<double> T;       // omega A(i) + A(i - 1) of old values, a block of indices
  std::vector<double> old;     // old A of the index before the block
  std::vector<double> U;       // P' T for the block
  std::vector<double> Uprev;   // P' T of the index before the block
  std::vector<double> scratch;

  double* at(int i) { return A.data() + static_cast<std::size_t>(i) * N; }
};

// The coefficients before the first jump, for class k.
void start_class(mwork& m, int k) {
  chunked(static_cast<std::size_t>(m.N), m.G + 1, [&](std::size_t first, std::size_t last) {
    for (int i = 0; i <= m.G; i++) std::fill(m.at(i) + first, m.at(i) + last, 0.0);
    for (int j = static_cast<int>(first); j < static_cast<int>(last); j++) {
      if (ieqcs(k, j, m.R, m.c)) {
        m.at(0)[j] = m.P0[j];
        continue;
      }
      double om = omega(k, j, m.R, m.c);
      double a = m.P0[j] / om;
      m.at(1)[j] = a;
      for (int i = 2; i <= m.G; i++) m.at(i)[j] = a = -a / om;
    }
  });
}

// One jump forward, in place: index i of the new coefficients needs P' times
// the old omega A(i) + A(i - 1), and the new index i - 1 of its own state.
// The products of a block of indices are formed from old values before the
// block is overwritten; the old last index of a block is kept for the next.
void forward_step(mwork& m, int k, double om) {
  const std::size_t N = static_cast<std::size_t>(m.N);
  std::fill(m.old.begin(), m.old.end(), 0.0);
  std::fill(m.Uprev.begin(), m.Uprev.end(), 0.0);
  for (int lo = 0; lo <= m.G; lo += m.block) {
    int hi = std::min(m.G, lo + m.block - 1), count = hi - lo + 1;
    chunked(N, count, [&](std::size_t first, std::size_t last) {
      for (int i = lo; i <= hi; i++) {
        const double* Ai = m.at(i);
        const double* Aprev = i > lo ? m.at(i - 1) : m.old.data();
        double* T = m.T.data() + (i - lo) * N;
        for (std::size_t j = first; j < last; j++) T[j] = om * Ai[j] + Aprev[j];
      }
      std::copy(m.at(hi) + first, m.at(hi) + last, m.old.begin() + first);
    });
    mulblock(m.PT, m.T.data(), m.U.data(), count, m.scratch);
    chunked(N, count, [&](std::size_t first, std::size_t last) {
      for (int i = lo; i <= hi; i++) {
        double* Ai = m.at(i);
        const double* U = m.U.data() + (i - lo) * N;
        const double* Up = i > lo ? U - N : m.Uprev.data();
        const double* Anew = i > 0 ? m.at(i - 1) : nullptr;
        for (std::size_t j = first; j < last; j++) {
          if (ieqcs(k, static_cast<int>(j), m.R, m.c))
            Ai[j] = U[j];
          else
            Ai[j] = (Up[j] - (Anew ? Anew[j] : 0.0)) / omega(k, static_cast<int>(j), m.R, m.c);
        }
      }
      const double* last_u = m.U.data() + (count - 1) * N;
      std::copy(last_u + first, last_u + last, m.Uprev.begin() + first);
    });
  }
}

// Sum of coefficient index i over all states, in state order.
double indexsum(mwork& m, int i, double& abssum) {
  const double* Ai = m.at(i);
  double s = 0.0;
  abssum = 0.0;
  for (int j = 0; j < m.N; j++) {
    s += Ai[j];
    abssum += std::fabs(Ai[j]);
  }
  return s;
}

}  // namespace

double mirelt(const CsrMatrix& P, const cvec& R, const cvec& classes, const cvec& P0,
              double t, double x, double q, double* roundoff) {
  if (roundoff) *roundoff = 0.0;
  if (x < 0) return 0.0;
  if (classes[0] <= x) return 1.0;
  int K = classes.n;
  int kstar = K;
  for (int k = 0; k < K; k++)
    if (classes[k] <= x) {
      kstar = k;
      break;
    }
  bool below = (K - 1) / 2 < kstar;  // sum the side with fewer classes
  double lambda = t * q;
  int G = gettail(lambda, kKernelTail);
  if (G < 0) return std::numeric_limits<double>::quiet_NaN();
  if (G == 0) {
    // No jump: the reward is R of the start state times t; a state whose
    // rate equals the level lies at or below it.
    double s = 0.0;
    for (int j = 0; j < P.n; j++)
      if (R[j] <= x) s += P0[j];
    return PoissonWeight(lambda, 0) * s;
  }
  CsrMatrix PT;
  CsrTranspose(P, PT);
  std::size_t n = static_cast<std::size_t>(P.n);
  int block = std::min(blockvectors(P.n), G + 1);
  std::size_t bn = static_cast<std::size_t>(block) * n;
  mwork m{PT, R, classes, P0, P.n, G, block, std::vector<double>(static_cast<std::size_t>(G) + 1),
          std::vector<double>((static_cast<std::size_t>(G) + 1) * n), std::vector<double>(bn),
          std::vector<double>(n), std::vector<double>(bn), std::vector<double>(n), {}};
  for (int i = 0; i <= G; i++) m.w[i] = PoissonWeight(lambda, i);
  double acc = 0.0, absacc = 0.0, abssum;
  for (int k = 0; k < K; k++) {
    if ((classes[k] <= x) != below) continue;
    double om = classes[k] - x;
    start_class(m, k);
    acc = acc + m.w[0] * indexsum(m, 0, abssum);
    absacc += m.w[0] * abssum;
    for (int step = 1; step <= G; step++) {
      forward_step(m, k, om);
      acc = acc + m.w[step] * indexsum(m, step, abssum);
      absacc += m.w[step] * abssum;
    }
  }
  if (roundoff) *roundoff = absacc * 0x1p-52;
  return below ? acc : 1.0 - acc;
}
