#include "kestrum.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "distmodel.h"  // cmxtocsr, gettail
#include "poisson.h"
#include "threads.h"

int getN(double a, double eps) {
  // floor(a) must fit an int, and the search below counts past it.
  if (!(a >= 0.0) || !(a < 2147483648.0)) return -1;
  int M = static_cast<int>(std::floor(a));
  const double scale = std::exp(-350.0);
  double term = 1.0, sum = 1.0;
  int scalings = 0;
  for (int j = 1; j <= M; j++) {
    term = term * a / j;
    sum = sum + term;
    if (sum > 1.0) {
      term *= scale;
      sum *= scale;
      scalings++;
    }
  }
  double W = std::exp(350.0 * scalings - a);
  if (W * sum >= 1.0 - eps) return M;
  int j = M;
  while (W * sum < 1.0 - eps) {
    if (j == INT_MAX) return -1;
    j++;
    term = term * a / j;
    // Once the terms underflow the sum cannot grow: rounding has left it
    // just short of 1 - eps, and the tail beyond is below any tolerance.
    if (term == 0.0) return j;
    sum = sum + term;
  }
  return j;
}

double binom(int n, int k) {
  double s = 0.0;
  for (int j = 1; j <= k; j++) s += std::log(static_cast<double>(n - j + 1)) - std::log(static_cast<double>(j));
  return std::exp(s);
}

int itsclass(int s, const cvec& R, const cvec& classes) {
  for (int k = 0; k < classes.n; k++)
    if (classes[k] == R[s]) return k;
  return classes.n;
}

void nextalpha(const cvec& alpha, const cmx& P, const cvec& R, cvec& out) {
  out.reset();
  int N = P.nrow;
  for (int i = 0; i < N; i++)
    for (int j = 0; j < N; j++)
      if (R[j] == R[i]) out[i] += P.row[i][j] * alpha[j];
}

void nextalpha(const cvec& alpha, const CsrMatrix& P, const cvec& R, cvec& out) {
  const long long perrow = P.n > 0 ? P.ptr[P.n] / P.n + 1 : 1;
  chunked(static_cast<std::size_t>(P.n), perrow, [&](std::size_t first, std::size_t last) {
    for (int i = static_cast<int>(first); i < static_cast<int>(last); i++) {
      double s = 0.0;
      for (int e = P.ptr[i]; e < P.ptr[i + 1]; e++) {
        int j = P.col[e];
        if (R[j] == R[i]) s += P.Value(i, e) * alpha[j];
      }
      out[i] = s;
    }
  });
}

double kestrum(const cmx& P, const cvec& R, const cvec& classes, const cvec& P0,
               double t, double y, double q) {
  CsrMatrix A;
  cmxtocsr(P, A);
  return kestrum(A, R, classes, P0, t, y, q);
}

namespace {

// Everything one call of the kernel works on. The coefficients are stored
// degree by degree: D(k, m) is the vector over the states of class k's
// coefficient of degree index m, so that the sums over the successors of
// every state are one product of P with a contiguous vector.
struct kwork {
  const CsrMatrix& P;
  const cvec& R;
  const cvec& c;
  int N, K, G;
  std::vector<int> cls;      // class of every state
  cvec alpha, alphanext;
  std::vector<double> D;     // K x (G + 1) x N; degree index 0 unused
  int block;                 // degrees per product with P
  std::vector<double> Y;     // P times a block of coefficient vectors
  std::vector<double> lgf;   // ln k!, k = 0 … G
  std::vector<double> scratch;
  std::vector<double> dots;  // per class and degree: P0 . D and P0 . |D|

  double* at(int k, int m) {
    return D.data() + (static_cast<std::size_t>(k) * (G + 1) + m) * static_cast<std::size_t>(N);
  }
};

// Degree n of the classes a state is not in, from the previous alpha.
void top_degree(kwork& w, int n) {
  const CsrMatrix& P = w.P;
  const long long perrow = P.ptr[P.n] / std::max(P.n, 1) + 2 * w.K;
  chunked(static_cast<std::size_t>(w.N), perrow, [&](std::size_t first, std::size_t last) {
    std::vector<double> fk(w.K);  // per class: sum over successors in it of P(s, j) alpha[j]
    for (int s = static_cast<int>(first); s < static_cast<int>(last); s++) {
      for (int k = 0; k < w.K; k++) fk[k] = 0.0;
      for (int e = P.ptr[s]; e < P.ptr[s + 1]; e++) {
        int j = P.col[e];
        fk[w.cls[j]] += P.Value(s, e) * w.alpha[j];
      }
      double r = w.R[s];
      for (int k = 0; k < w.K; k++)
        if (k != w.cls[s]) w.at(k, n)[s] = fk[k] / (r - w.c[k]);
    }
  });
}

// The coefficients of step n, overwriting those of step n - 1 in place:
// degree index m of class k needs the successor sums of the old degree m and
// the new degree m + 1 of its own state. The sums of a block of degrees are
// formed before any of them is overwritten, and the degrees run downward, so
// every old degree is still in place when its sums are formed.
void step(kwork& w, int n) {
  top_degree(w, n);
  // The degrees of all classes in one list, class by class and downward
  // within each, a block of them per product with P.
  std::vector<std::pair<int, int>> items;
  for (int k = 0; k < w.K; k++)
    for (int m = n - 1; m >= 1; m--) items.push_back({k, m});
  std::vector<const double*> x(static_cast<std::size_t>(w.block));
  for (std::size_t first = 0; first < items.size(); first += w.block) {
    int count = static_cast<int>(std::min<std::size_t>(w.block, items.size() - first));
    for (int i = 0; i < count; i++) x[i] = w.at(items[first + i].first, items[first + i].second);
    mulrows(w.P, w.N, w.N, x.data(), w.Y.data(), count, w.scratch);
    chunked(static_cast<std::size_t>(w.N), count, [&](std::size_t from, std::size_t to) {
      for (int i = 0; i < count; i++) {
        auto [k, m] = items[first + i];
        const double ck = w.c[k];
        double* Dm = w.at(k, m);
        double* Dup = w.at(k, m + 1);
        const double* Y = w.Y.data() + static_cast<std::size_t>(i) * w.N;
        for (std::size_t s = from; s < to; s++) {
          if (w.cls[s] == k)
            Dup[s] = Y[s];
          else
            Dm[s] = (Dup[s] - Y[s]) / (ck - w.R[static_cast<int>(s)]);
        }
      }
    });
  }
  chunked(static_cast<std::size_t>(w.N), w.K, [&](std::size_t first, std::size_t last) {
    for (int s = static_cast<int>(first); s < static_cast<int>(last); s++) {
      int k0 = w.cls[s];
      double sigma = 0.0;
      for (int k = 0; k < w.K; k++)
        if (k != k0) sigma += w.at(k, 1)[s];
      if (k0 < w.K) w.at(k0, 1)[s] = -sigma;
    }
  });
}

// Sum over the start states of P0[s] * F_n(s, y), the distribution given n
// jumps; magnitude receives the same sum of absolute values.
double level_sum(kwork& w, int n, double y, const cvec& P0, double& magnitude) {
  double S = 0.0;
  magnitude = 0.0;
  for (int s = 0; s < w.N; s++)
    if (y >= w.R[s]) {
      S += w.alphanext[s] * P0[s];
      magnitude += std::fabs(w.alphanext[s] * P0[s]);
    }
  // The dot products of the degrees with P0, each over the states in their
  // order on one thread, then added in the order of the classes and degrees.
  const std::size_t terms = static_cast<std::size_t>(w.K) * n;
  w.dots.assign(2 * terms, 0.0);
  const long long work = static_cast<long long>(terms) * w.N;
  const int threads = std::min(ThreadsFor(work / kMinThreadWork), static_cast<int>(std::min<std::size_t>(terms, 1024)));
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
  for (long long km = 0; km < static_cast<long long>(terms); km++) {
    int k = static_cast<int>(km / n), m = static_cast<int>(km % n) + 1;
    if (!(y > w.c[k])) continue;
    const double* Dm = w.at(k, m);
    double dot = 0.0, absdot = 0.0;
    for (int s = 0; s < w.N; s++) {
      if (P0[s] == 0.0) continue;
      dot += P0[s] * Dm[s];
      absdot += std::fabs(P0[s] * Dm[s]);
    }
    w.dots[2 * km] = dot;
    w.dots[2 * km + 1] = absdot;
  }
  for (int k = 0; k < w.K; k++) {
    if (!(y > w.c[k])) continue;  // (y - c_k)^e, e >= 1, is 0 at y = c_k
    double d = y - w.c[k];
    double logd = std::log(d);
    for (int m = 1; m <= n; m++) {
      int e = n - m + 1;
      // C(n, m - 1) (y - c_k)^e in one exponential: the two overflow apart.
      // Its exponent carries a rounding error of its own size times the unit
      // roundoff, which the exponential turns into a relative error.
      double x = w.lgf[n] - w.lgf[m - 1] - w.lgf[n - m + 1] + e * logd;
      double coef = std::exp(x);
      std::size_t km = static_cast<std::size_t>(k) * n + (m - 1);
      S += coef * w.dots[2 * km];
      magnitude += coef * w.dots[2 * km + 1] * (2.0 + std::fabs(x));
    }
  }
  return S;
}

}  // namespace

double kestrum(const CsrMatrix& P, const cvec& R, const cvec& classes, const cvec& P0,
               double t, double y, double q, double* roundoff) {
  if (roundoff) *roundoff = 0.0;
  if (y < 0) return 0.0;
  if (classes[0] <= y) return 1.0;
  double lambda = q * t;
  int G = gettail(lambda, kKernelTail);
  if (G < 0) return std::numeric_limits<double>::quiet_NaN();
  int block = std::min(blockvectors(P.n), std::max(G, 1));
  kwork w{P, R, classes, P.n, classes.n, G, std::vector<int>(P.n), cvec(P.n), cvec(P.n), {}, block,
          std::vector<double>(static_cast<std::size_t>(block) * P.n), {}, {}, {}};
  for (int s = 0; s < w.N; s++) w.cls[s] = itsclass(s, R, classes);
  for (int s = 0; s < w.N; s++) w.alpha[s] = 1.0;
  // At or below the smallest rate every power (y - c_k)^e vanishes: only the
  // probability of never leaving a class at or below y remains.
  bool atoms = !(y > classes[classes.n - 1]);
  if (G >= 1 && !atoms) w.D.assign(static_cast<std::size_t>(w.K) * (G + 1) * w.N, 0.0);
  w.lgf.resize(static_cast<std::size_t>(G) + 1);
  for (int k = 0; k <= G; k++) w.lgf[k] = std::lgamma(k + 1.0);
  double acc = 0.0;
  for (int s = 0; s < w.N; s++)
    if (y >= R[s]) acc += P0[s];
  acc *= PoissonWeight(lambda, 0);
  double absacc = std::fabs(acc);
  // The terms n = 0 … G, as in mirelt: stopping at G - 1 would leave out a
  // Poisson term that can be far above the truncation tolerance (up to q·t
  // itself when q·t is tiny and G = 1).
  for (int n = 1; n <= G; n++) {
    nextalpha(w.alpha, P, R, w.alphanext);
    if (!atoms) step(w, n);
    double magnitude;
    double weight = PoissonWeight(lambda, n);
    acc += weight * level_sum(w, n, y, P0, magnitude);
    absacc += weight * magnitude;
    std::swap(w.alpha.v, w.alphanext.v);
  }
  if (roundoff) *roundoff = absacc * 0x1p-52;
  return acc;
}
