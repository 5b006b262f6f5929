#include "stable.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "kestrum.h"  // getN, itsclass

// Where the recursion comes from. Given n jumps the holding fractions are
// uniform spacings; conditioning on the first one (Beta(1, n)) gives, for a
// start state s with rate r,
//   F_n(s, y) + (r - y)/n · dF_n(s, y)/dy = sum over l of P(s, l) F_(n-1)(l, y).
// In the Bernstein basis of degree n on piece j (lo = c[j], hi = c[j-1]) this
// holds exactly when, with f(k) = sum over l of P(s, l) b_l(n - 1, k),
//   (r - lo) b(n, k) = (r - hi) b(n, k - 1) + (hi - lo) f(k - 1),  k = 1 … n.
// Every state lies either at or above hi or at or below lo. Above, the
// relation runs upward in k with weights (r - hi, hi - lo)/(r - lo); below, it
// runs downward with weights (lo - r, hi - lo)/(hi - r): both convex. F_n(s, ·)
// is continuous except at r (where the chain may stay in its class), so a
// state above takes b(n, 0) from b(n, n) of the piece below it (0 on the
// lowest piece) and a state below takes b(n, n) from b(n, 0) of the piece
// above it (1 on the highest piece). The jump at r itself needs no term.

namespace {

// One level: its piece and position, or a fixed value.
struct slevel {
  int piece = 0;              // 1 … K-1, or 0 when value is final
  double x = 0;               // position within the piece, in [0, 1)
  double value = 0;           // the result, accumulated over the jumps
  std::vector<double> basis;  // C(n, k) x^k (1 - x)^(n-k), k = 0 … n, while streaming
};

// Everything one pass works on. The coefficients of a state on all pieces
// lie together (row s·M + j - 1 holds k = 0 … G), so that the sums over the
// successors of a state read one block per successor.
struct swork {
  const cmxnz& P;
  const cvec& c;
  const cvec& P0;
  int N, M, G;                 // states, pieces (K - 1), truncation point
  std::size_t W;               // row width G + 1
  std::vector<int> cls;        // class of every state
  std::vector<double> b, bprev;
  std::vector<double> f;       // successor sums of one state, M rows of W
  std::vector<double> beta;    // per piece: sum over s of P0[s] b_s(n, k)
  std::vector<double> weight;  // Poisson weights, n = 0 … G
  // Either every level carries its Bernstein basis while the jumps run
  // (streaming), or beta of every n is kept in a table and the levels are
  // evaluated afterwards: whichever takes less memory (the table for a long
  // grid, streaming for a few levels and a large G).
  bool tabled = false;
  std::vector<double> table;   // beta of step n, piece j at (n (n + 1) / 2) M + (j - 1)(n + 1)

  double* row(std::vector<double>& v, int j, int s) {
    return v.data() + (static_cast<std::size_t>(s) * M + j - 1) * W;
  }
};

// Places the level on its piece; levels outside the rates are final.
void place_level(const cvec& c, double y, slevel& l) {
  int K = c.n;
  if (std::isnan(y)) {
    l.value = y;
    return;
  }
  if (y >= c[0]) {
    l.value = 1.0;
    return;
  }
  if (y < c[K - 1]) return;  // no reward path stays that low: 0
  int j = 1;
  while (y < c[j]) j++;
  l.piece = j;
  l.x = (y - c[j]) / (c[j - 1] - c[j]);
}

// f(j, k) = sum over the non-zeros (s, l) of P of bprev_l^j(k) P(s, l), for
// every piece j and k < n.
void successor_sums(swork& w, int s, int n) {
  for (int j = 0; j < w.M; j++)
    for (int k = 0; k < n; k++) w.f[j * w.W + k] = 0.0;
  for (int p = w.P.rstart[s]; p < w.P.rstart[s + 1]; p++) {
    const double* bl = w.row(w.bprev, 1, w.P.rcol[p]);
    double v = w.P.rval[p];
    for (int j = 0; j < w.M; j++) {
      double* fj = w.f.data() + j * w.W;
      const double* blj = bl + j * w.W;
      for (int k = 0; k < n; k++) fj[k] += v * blj[k];
    }
  }
}

// The coefficients of degree n of state s on every piece.
void step_state(swork& w, int n, int s) {
  int i = w.cls[s];
  if (i > w.M) return;  // not reached: classes holds every rate of R
  double r = w.c[i];
  successor_sums(w, s, n);
  double top = 1.0;  // pieces 1 … i lie above r: downward in k
  for (int j = 1; j <= i; j++) {
    double lo = w.c[j], hi = w.c[j - 1];
    double rho = (lo - r) / (hi - r), sigma = (hi - lo) / (hi - r);
    double* bs = w.row(w.b, j, s);
    const double* f = w.f.data() + (j - 1) * w.W;
    bs[n] = top;
    for (int k = n - 1; k >= 0; k--) bs[k] = rho * bs[k + 1] + sigma * f[k];
    top = bs[0];
  }
  double bottom = 0.0;  // pieces M … i + 1 lie below r: upward in k
  for (int j = w.M; j > i; j--) {
    double lo = w.c[j], hi = w.c[j - 1];
    double rho = (r - hi) / (r - lo), sigma = (hi - lo) / (r - lo);
    double* bs = w.row(w.b, j, s);
    const double* f = w.f.data() + (j - 1) * w.W;
    bs[0] = bottom;
    for (int k = 1; k <= n; k++) bs[k] = rho * bs[k - 1] + sigma * f[k - 1];
    bottom = bs[n];
  }
}

// beta of step n from the coefficients just computed.
void start_sums(swork& w, int n) {
  w.beta.assign(static_cast<std::size_t>(w.M + 1) * w.W, 0.0);
  for (int s = 0; s < w.N; s++) {
    if (w.P0[s] == 0.0) continue;
    for (int j = 1; j <= w.M; j++) {
      const double* bs = w.row(w.b, j, s);
      double* bj = w.beta.data() + static_cast<std::size_t>(j) * w.W;
      for (int k = 0; k <= n; k++) bj[k] += w.P0[s] * bs[k];
    }
  }
}

// The Bernstein basis of degree n at x from that of degree n - 1 (B holds at
// least n + 1 elements): all weights non-negative.
void raise_degree(double* B, int n, double x) {
  if (n == 0) {
    B[0] = 1.0;
    return;
  }
  B[n] = x * B[n - 1];
  for (int k = n - 1; k >= 1; k--) B[k] = (1 - x) * B[k] + x * B[k - 1];
  B[0] *= 1 - x;
}

double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int k = 0; k < n; k++) s += a[k] * b[k];
  return s;
}

// Streaming: adds the term of n jumps to every level.
void add_term(const swork& w, int n, std::vector<slevel>& levels) {
  for (slevel& l : levels) {
    if (l.piece == 0) continue;
    raise_degree(l.basis.data(), n, l.x);
    const double* bj = w.beta.data() + static_cast<std::size_t>(l.piece) * w.W;
    l.value += w.weight[n] * dot(l.basis.data(), bj, n + 1);
  }
}

std::size_t table_at(const swork& w, int n, int j) {
  std::size_t m = static_cast<std::size_t>(n);
  return m * (m + 1) / 2 * w.M + static_cast<std::size_t>(j - 1) * (m + 1);
}

void store_term(swork& w, int n) {
  for (int j = 1; j <= w.M; j++)
    for (int k = 0; k <= n; k++) w.table[table_at(w, n, j) + k] = w.beta[j * w.W + k];
}

// Tabled: the sum over the jumps for one level.
void evaluate_level(const swork& w, slevel& l, std::vector<double>& B) {
  for (int n = 0; n <= w.G; n++) {
    raise_degree(B.data(), n, l.x);
    l.value += w.weight[n] * dot(B.data(), w.table.data() + table_at(w, n, l.piece), n + 1);
  }
}

void poisson_weights(swork& w, double lambda) {
  w.weight.assign(w.W, 0.0);
  w.weight[0] = std::exp(-lambda);
  double logfact = 0.0, loglambda = std::log(lambda);
  for (int n = 1; n <= w.G; n++) {
    logfact += std::log(static_cast<double>(n));
    w.weight[n] = std::exp(n * loglambda - logfact - lambda);
  }
}

// The pass over n = 0 … G jumps for the levels that lie on a piece.
void run_jumps(swork& w, std::vector<slevel>& levels) {
  for (int s = 0; s < w.N; s++)  // no jump: F_0(s, y) = 1 exactly when y >= R[s]
    for (int j = 1; j <= w.M; j++) *w.row(w.b, j, s) = j <= w.cls[s] ? 1.0 : 0.0;
  for (int n = 0; n <= w.G; n++) {
    if (n > 0) {
      std::swap(w.b, w.bprev);  // every entry k <= n of b is written before it is read
      for (int s = 0; s < w.N; s++) step_state(w, n, s);
    }
    start_sums(w, n);
    if (w.tabled)
      store_term(w, n);
    else
      add_term(w, n, levels);
  }
  if (!w.tabled) return;
  std::vector<double> B(w.W);
  for (slevel& l : levels)
    if (l.piece > 0) evaluate_level(w, l, B);
}

// Working storage for the levels on a piece, sized by whichever way of
// evaluating them takes less memory.
void setup(swork& w, const cvec& R, std::vector<slevel>& levels) {
  for (int s = 0; s < w.N; s++) w.cls[s] = itsclass(s, R, w.c);
  std::size_t size = static_cast<std::size_t>(w.M) * w.N * w.W;
  w.b.assign(size, 0.0);
  w.bprev.assign(size, 0.0);
  w.f.assign(static_cast<std::size_t>(w.M) * w.W, 0.0);
  std::size_t placed = 0;
  for (const slevel& l : levels) placed += l.piece > 0;
  std::size_t tablesize = table_at(w, w.G + 1, 1);
  w.tabled = tablesize < placed * w.W;
  if (w.tabled) {
    w.table.assign(tablesize, 0.0);
    return;
  }
  for (slevel& l : levels)
    if (l.piece > 0) l.basis.assign(w.W, 0.0);
}

}  // namespace

void stabledist_levels(const cmxnz& P, const cvec& R, const cvec& classes, const cvec& P0,
                       double t, double q, int count, const double* ys, double* out) {
  std::vector<slevel> levels(count > 0 ? count : 0);
  bool any = false;
  for (int i = 0; i < count; i++) {
    place_level(classes, ys[i], levels[i]);
    any = any || levels[i].piece > 0;
  }
  if (any) {
    double lambda = q * t;
    int G = getN(lambda, 1e-9);
    swork w{P, classes, P0, P.n, classes.n - 1, G, static_cast<std::size_t>(G) + 1,
            std::vector<int>(P.n), {}, {}, {}, {}, {}, false, {}};
    poisson_weights(w, lambda);
    setup(w, R, levels);
    run_jumps(w, levels);
  }
  for (int i = 0; i < count; i++) out[i] = levels[i].value;
}

double stabledist(const cmxnz& P, const cvec& R, const cvec& classes, const cvec& P0,
                  double t, double y, double q) {
  double p = 0.0;
  stabledist_levels(P, R, classes, P0, t, q, 1, &y, &p);
  return p;
}

double stabledist(const cmx& P, const cvec& R, const cvec& classes, const cvec& P0,
                  double t, double y, double q) {
  cmxnz nz;
  cmxnz_build(P, nz);
  return stabledist(nz, R, classes, P0, t, y, q);
}
