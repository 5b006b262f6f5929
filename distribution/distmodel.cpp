/*
 * Prepares the uniformized chain and its helpers for the distribution kernels. It turns a dense
 * generator into compressed rows, uniformizes it and collects the reward classes, drops states the
 * first G jumps cannot reach, snaps user levels onto class rates, and sizes the Poisson truncation
 * along with its tail masses. The block products mulblock and mulrows copy the vectors into
 * state-major scratch so that one pass over each row updates every vector, and rowthreads picks
 * their thread count. keepreachable recomputes classes from the kept rates, replacing what preproc
 * filled in.
 */
#include "distmodel.h"

#include <cfloat>
#include <cmath>
#include <utility>
#include <cstddef>
#include <vector>

#include "poisson.h"
#include "threads.h"
#include "uniformization.h"

void cmxtocsr(const cmx& P, CsrMatrix& out) {
  // Only the leading square block is taken: a 3 x 5 matrix gives n = 3.
  int n = P.nrow < P.ncol ? P.nrow : P.ncol;
  std::vector<Triplet> t;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (P.row[i][j] != 0.0 || i == j) t.push_back({i, j, P.row[i][j]});
  CsrFromTriplets(n, t, out, CsrDuplicates::kReplace);
}

int rowthreads(const CsrMatrix& A, int rows, int count) {
  // rows are rounded up to whole kRowBlock chunks; work counts the non-zeros plus one per row,
  // times the vectors, in long long so large models cannot overflow.
  const long long blocks = (static_cast<long long>(rows) + kRowBlock - 1) / kRowBlock;
  const long long work = (static_cast<long long>(A.ptr[rows]) + rows) * count;
  return ThreadsFor(std::min(blocks, work / kMinThreadWork));
}

void mulblock(const CsrMatrix& A, const double* x, double* y, int count,
              std::vector<double>& scratch) {
  // A single vector goes straight to CsrMul and leaves scratch untouched.
  if (count == 1) {
    CsrMul(A, x, y);
    return;
  }
  const std::size_t n = static_cast<std::size_t>(A.n), c = static_cast<std::size_t>(count);
  const long long rows = static_cast<long long>(n);
  const int threads = rowthreads(A, A.n, count);
  scratch.resize(2 * n * c);
  double* xt = scratch.data();  // element k of state l at l c + k
  double* yt = xt + n * c;
  // Every row keeps its own sums in the order of its entries: the same bits
  // on any number of threads.
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
#pragma omp for schedule(static)
    // The vectors are copied from vector-major (k n + l) to state-major; the implicit barrier
    // after each omp for makes the copy finish before any row reads it.
    for (long long l = 0; l < rows; l++)
      for (std::size_t k = 0; k < c; k++) xt[l * c + k] = x[k * n + l];
#pragma omp for schedule(static)
    for (long long i = 0; i < rows; i++) {
      double* yi = yt + i * c;
      for (std::size_t k = 0; k < c; k++) yi[k] = 0.0;
      for (int e = A.ptr[i]; e < A.ptr[i + 1]; e++) {
        const double v = A.Value(static_cast<int>(i), e);
        const double* xl = xt + static_cast<std::size_t>(A.col[e]) * c;
        for (std::size_t k = 0; k < c; k++) yi[k] += v * xl[k];
      }
    }
#pragma omp for schedule(static)
    // The results are copied back to vector-major only after every row's sums are complete.
    for (long long i = 0; i < rows; i++)
      for (std::size_t k = 0; k < c; k++) y[k * n + i] = yt[i * c + k];
  }
}

void mulrows(const CsrMatrix& A, int rows, int cols, const double* const* x, double* y, int count,
             std::vector<double>& scratch) {
  const std::size_t r = static_cast<std::size_t>(rows), c = static_cast<std::size_t>(count);
  const int threads = rowthreads(A, rows, count);
  // With one vector the rows read x[0] directly, with no copy and no scratch.
  if (count == 1) {
    const double* x0 = x[0];
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int i = 0; i < rows; i++) {
      double s = 0.0;
      for (int e = A.ptr[i]; e < A.ptr[i + 1]; e++) s += A.Value(i, e) * x0[A.col[e]];
      y[i] = s;
    }
    return;
  }
  // scratch holds cols elements per vector for the input and rows elements per vector for the
  // output.
  scratch.resize(static_cast<std::size_t>(cols) * c + r * c);
  double* xt = scratch.data();  // element k of state l at l c + k
  double* yt = xt + static_cast<std::size_t>(cols) * c;
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
#pragma omp for schedule(static)
    for (int l = 0; l < cols; l++)
      for (std::size_t k = 0; k < c; k++) xt[l * c + k] = x[k][l];
#pragma omp for schedule(static)
    for (int i = 0; i < rows; i++) {
      double* yi = yt + i * c;
      for (std::size_t k = 0; k < c; k++) yi[k] = 0.0;
      for (int e = A.ptr[i]; e < A.ptr[i + 1]; e++) {
        const double v = A.Value(i, e);
        const double* xl = xt + static_cast<std::size_t>(A.col[e]) * c;
        for (std::size_t k = 0; k < c; k++) yi[k] += v * xl[k];
      }
    }
#pragma omp for schedule(static)
    for (int i = 0; i < rows; i++)
      for (std::size_t k = 0; k < c; k++) y[k * r + i] = yt[i * c + k];
  }
}

int blockvectors(int n) {
  // 1 << 17 doubles is one megabyte: n = 1000 gives 131 vectors, and any n above 131072 gives 1.
  int c = (1 << 17) / (n > 0 ? n : 1);
  return c > 1 ? c : 1;
}

double preproc(CsrMatrix& Q, const cvec& R, cvec& classes) {
  double q = CsrMaxExitRate(Q);
  // A q of 0 means no state has an exit, so a diagonal of ones makes P the identity and the chain
  // stays where it starts.
  if (q > 0.0) {
    Uniformize(Q, q);
  } else {
    CsrSetDiagonal(Q, std::vector<double>(Q.n, 1.0));
  }
  classes = R;
  classes.sortuniq();
  return q;
}

double preproc(cmx& Q, const cvec& R, cvec& classes) {
  CsrMatrix P;
  cmxtocsr(Q, P);
  const double q = preproc(P, R, classes);
  // The dense Q is rewritten entry by entry from the uniformized compressed P.
  Q.reset();
  for (int i = 0; i < P.n; i++)
    for (int e = P.ptr[i]; e < P.ptr[i + 1]; e++) Q.row[i][P.col[e]] = P.Value(i, e);
  return q;
}

std::vector<int> jumpdistances(const CsrMatrix& P, const cvec& P0, int G) {
  std::vector<int> dist(P.n, -1), frontier, next;
  // This is a breadth-first search by jump count that starts from every state with P0 != 0 at
  // distance 0.
  for (int s = 0; s < P.n; s++)
    if (P0[s] != 0.0) dist[s] = 0, frontier.push_back(s);
  for (int d = 1; d <= G && !frontier.empty(); d++) {
    next.clear();
    for (int s : frontier)
      for (int e = P.ptr[s]; e < P.ptr[s + 1]; e++) {
        int j = P.col[e];
        // The first visit fixes the distance, so it is the smallest count; stored zeros, such as
        // kept empty diagonals, are not edges.
        if (dist[j] < 0 && P.Value(s, e) != 0.0) dist[j] = d, next.push_back(j);
      }
    frontier.swap(next);
  }
  return dist;
}

int keepreachable(CsrMatrix& P, cvec& R, cvec& P0, cvec& classes, int G) {
  const int n = P.n;
  std::vector<int> dist = jumpdistances(P, P0, G);
  std::vector<int> renum(n, -1);
  int kept = 0;
  for (int s = 0; s < n; s++)
    if (dist[s] >= 0) renum[s] = kept++;
  // When every state is reachable, P, R, P0 and classes are all left as they are.
  if (kept == n) return n;
  CsrMatrix K;
  K.n = kept;
  K.ptr.assign(1, 0);
  K.diag.assign(kept, 0);
  cvec KR(kept), KP0(kept);
  for (int s = 0; s < n; s++) {
    int i = renum[s];
    if (i < 0) continue;
    for (int e = P.ptr[s]; e < P.ptr[s + 1]; e++) {
      int j = renum[P.col[e]];
      if (j < 0) continue;  // only left after the last jump that counts
      // diag records where the row's self-loop lands among the kept entries; a row without one
      // keeps 0.
      if (j == i) K.diag[i] = static_cast<int>(K.col.size());
      K.col.push_back(j);
      K.val.push_back(P.Value(s, e));
    }
    K.ptr.push_back(static_cast<int>(K.col.size()));
    KR[i] = R[s];
    KP0[i] = P0[s];
  }
  P = std::move(K);
  R = KR;
  P0 = KP0;
  classes = R;
  classes.sortuniq();
  return kept;
}

double placelevel(double level, double t, bool normalized, const cvec& classes) {
  double y = normalized ? level : level / t;
  // Decimal input rounds the level and t by half a unit in the last place
  // each, and the product c·t by another half: a few units of slack.
  const double slack = 8 * DBL_EPSILON;
  for (int k = 0; k < classes.n; k++) {
    double c = classes[k];
    if (normalized) {
      // A normalized level is already per unit of time and is compared with the rate itself.
      if (std::fabs(y - c) <= slack * std::fabs(c)) return c;
      continue;
    }
    double ct = c * t;  // beyond the doubles the reward of rate c cannot meet a finite level
    if (std::isfinite(ct) && std::fabs(level - ct) <= slack * std::fabs(ct)) return c;
  }
  return y;
}

namespace {

// ln of the bound w(G + 1) / (1 - a / (G + 2)) on the mass beyond G: the
// terms past G + 1 fall at least by that ratio each.
double logtailbound(double a, int G) {
  // Because G >= floor(a), G + 2 > a, so ratio stays below 1 and log1p(-ratio) is finite: for a =
  // 3.7 and G = 3, ratio = 0.74.
  double ratio = a / (G + 2.0);
  return static_cast<double>(PoissonLogWeight(a, G + 1LL)) - std::log1p(-ratio);
}

}  // namespace

int gettail(double a, double eps) {
  // The negated comparisons also reject NaN for a and eps.
  if (!(a >= 0.0) || !(a < 2147483648.0) || !(eps > 0.0)) return -1;
  if (a == 0.0) return 0;
  double target = std::log(eps);
  long long G = static_cast<long long>(std::floor(a));
  while (logtailbound(a, static_cast<int>(G)) > target) {
    // G is kept below 2^31 - 1, so G and G + 1 still fit in an int.
    if (++G >= 2147483647LL) return -1;
  }
  return static_cast<int>(G);
}

void poissontails(double a, int G, std::vector<double>& tail) {
  tail.assign(static_cast<std::size_t>(G) + 1, 0.0);
  // s starts as the bound beyond G and grows by each weight on the way down: for G = 2, tail[2] is
  // the bound, tail[1] adds w(2), and tail[0] adds w(2) and w(1).
  double s = a > 0.0 ? std::exp(logtailbound(a, G)) : 0.0;  // beyond G
  for (int n = G; n >= 0; n--) {
    tail[n] = s;
    s += PoissonWeight(a, n);
  }
}
