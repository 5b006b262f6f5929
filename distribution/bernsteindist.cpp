#include "bernsteindist.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "distmodel.h"  // cmxtocsr
#include "kestrum.h"    // getN, itsclass
#include "poisson.h"
#include "threads.h"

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
  bool done = false;          // the jumps left can no longer change value by what matters
  std::vector<double> basis;  // C(n, k) x^k (1 - x)^(n-k), k = 0 … n, while streaming
};

// The most coefficients per piece any step holds: (n + 1) vectors over the
// states within G - n jumps of the start.
std::size_t coefficientvectors(const std::vector<int>& within, int G) {
  std::size_t most = 0;
  for (int n = 0; n <= G; n++)
    most = std::max(most, (static_cast<std::size_t>(n) + 1) * static_cast<std::size_t>(within[G - n]));
  return most;
}

// Everything one pass works on. The coefficients are stored degree by
// degree: b(j, k) is the vector over the states of coefficient k on piece j,
// so that the successor sums are products of P with contiguous vectors, and
// one array serves both steps: a step first replaces every b(j, k) by its
// successor sums, then runs the convex recursions over them in place.
struct swork {
  const CsrMatrix& P;          // the chain, its states in the order of their distance
  const cvec& c;
  const cvec& P0;
  int N, M, G;                 // states, pieces (K - 1), truncation point
  std::size_t W;               // coefficients per piece: G + 1
  std::vector<int> cls;        // class of every state
  // A state d jumps from the start is needed for at most G - d more jumps.
  // With the states ordered by d, step n needs the first within[G - n]
  // states: within[d] counts the states at most d jumps away. The
  // coefficients of step n are (n + 1) M vectors of that length, packed
  // coefficient by coefficient, so that they shrink as n grows.
  std::vector<int> within;
  std::size_t stride = 0;      // the length of the vectors, within[G - n]
  std::vector<int> start;      // the states with P0[s] != 0
  std::vector<double> startp;  // and their P0
  std::vector<double> b;       // b(j, k) at (k M + j - 1) stride
  int block = 1;               // coefficients per product with P
  std::vector<double> tmp;     // the products of a block
  std::vector<double> saved;   // one vector over the states
  std::vector<double> scratch;
  std::vector<std::vector<int>> above, below;  // per piece: the states above / below it
  std::vector<double> rhos, sigmas;            // per piece and state: the weights
  std::vector<double> rho, sigma;  // weights of class i on piece j at i * M + j - 1
  std::vector<double> beta;    // per piece: sum over s of P0[s] b_s(n, k)
  std::vector<double> weight;  // Poisson weights, n = 0 … G
  std::vector<double> tail;    // Poisson mass beyond n, n = 0 … G
  // The pass computes 1 - F instead of F: the same recursion (P's rows sum
  // to 1, so constants solve it) from complemented starting and boundary
  // values, every sum still of non-negative terms.
  bool complement = false;
  // Either every level carries its Bernstein basis while the jumps run
  // (streaming), or beta of every n is kept in a table and the levels are
  // evaluated afterwards: whichever takes less memory (the table for a long
  // grid, streaming for a few levels and a large G).
  bool tabled = false;
  std::vector<double> table;   // beta of step n, piece j at (n (n + 1) / 2) M + (j - 1)(n + 1)

  double* at(int j, int k) {
    return b.data() + (static_cast<std::size_t>(k) * M + static_cast<std::size_t>(j) - 1) * stride;
  }
  // The states still needed with n jumps done.
  int rows(int n) const { return within[G - n]; }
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

// The weights of the recursion of a state of class i on piece j: downward
// in k for the pieces above its rate, upward for those below.
void set_weights(swork& w) {
  int K = w.M + 1;
  w.rho.assign(static_cast<std::size_t>(K) * w.M, 0.0);
  w.sigma.assign(static_cast<std::size_t>(K) * w.M, 0.0);
  for (int i = 0; i < K; i++) {
    double r = w.c[i];
    for (int j = 1; j <= w.M; j++) {
      double lo = w.c[j], hi = w.c[j - 1];
      std::size_t at = static_cast<std::size_t>(i) * w.M + j - 1;
      if (j <= i) {
        w.rho[at] = (lo - r) / (hi - r);
        w.sigma[at] = (hi - lo) / (hi - r);
      } else {
        w.rho[at] = (r - hi) / (r - lo);
        w.sigma[at] = (hi - lo) / (r - lo);
      }
    }
  }
}

// b(j, k) := P b(j, k) for every piece and k < n, on the states still
// needed: the successor sums f, formed a block of coefficients at a time.
// A needed state's successors are at most one jump further away, inside
// every vector k < n.
void successor_sums(swork& w, int n) {
  const std::size_t rows = static_cast<std::size_t>(w.rows(n)), cols = w.stride;
  // The vectors in their order in memory, a block per product; the sums go
  // to the shorter vectors of step n, each at or below where its old values
  // were, so no vector is overwritten before its block has read it.
  const int total = w.M * n;
  std::vector<const double*> x(static_cast<std::size_t>(w.block));
  for (int first = 0; first < total; first += w.block) {
    int count = std::min(w.block, total - first);
    for (int i = 0; i < count; i++) x[i] = w.b.data() + static_cast<std::size_t>(first + i) * cols;
    mulrows(w.P, static_cast<int>(rows), static_cast<int>(cols), x.data(), w.tmp.data(), count, w.scratch);
    for (int i = 0; i < count; i++)
      std::copy(w.tmp.begin() + static_cast<std::size_t>(i) * rows,
                w.tmp.begin() + static_cast<std::size_t>(i + 1) * rows,
                w.b.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(first + i) * rows));
  }
  w.stride = rows;
}

// The entries of a piece's list of states (in state order) that lie in
// [first, last).
std::pair<std::size_t, std::size_t> within_range(const std::vector<int>& states, std::size_t first,
                                                 std::size_t last) {
  auto lo = std::lower_bound(states.begin(), states.end(), static_cast<int>(first));
  auto hi = std::lower_bound(lo, states.end(), static_cast<int>(last));
  return {static_cast<std::size_t>(lo - states.begin()), static_cast<std::size_t>(hi - states.begin())};
}

// The coefficients of degree n from the successor sums, in place, for the
// states still needed. On a piece above its rate a state runs downward from
// b(n) = b(0) of the piece above (1 on the highest); below, upward from
// b(0) = b(n) of the piece below (0 on the lowest), keeping the sum of index
// k - 1 it has overwritten. A state needs only its own coefficients, so the
// states are shared out in ranges.
void step(swork& w, int n) {
  successor_sums(w, n);
  const std::size_t N = static_cast<std::size_t>(w.N);
  chunked(static_cast<std::size_t>(w.rows(n)), static_cast<long long>(w.M) * (n + 1),
          [&](std::size_t from, std::size_t to) {
    for (int j = 1; j <= w.M; j++) {  // pieces above the state's rate: j <= class
      const std::vector<int>& states = w.above[j];
      auto [first, last] = within_range(states, from, to);
      const double* rho = w.rhos.data() + (j - 1) * N;
      const double* sigma = w.sigmas.data() + (j - 1) * N;
      double* top = w.at(j, n);
      const double* up = j > 1 ? w.at(j - 1, 0) : nullptr;
      const double highest = w.complement ? 0.0 : 1.0;
      for (std::size_t i = first; i < last; i++) top[states[i]] = up ? up[states[i]] : highest;
      for (int k = n - 1; k >= 0; k--) {
        double* bk = w.at(j, k);
        const double* bup = w.at(j, k + 1);
        for (std::size_t i = first; i < last; i++) {
          int s = states[i];
          bk[s] = rho[s] * bup[s] + sigma[s] * bk[s];
        }
      }
    }
    for (int j = w.M; j >= 1; j--) {  // pieces below the state's rate: j > class
      const std::vector<int>& states = w.below[j];
      auto [first, last] = within_range(states, from, to);
      const double* rho = w.rhos.data() + (j - 1) * N;
      const double* sigma = w.sigmas.data() + (j - 1) * N;
      double* b0 = w.at(j, 0);
      const double* down = j < w.M ? w.at(j + 1, n) : nullptr;
      const double lowest = w.complement ? 1.0 : 0.0;
      for (std::size_t i = first; i < last; i++) {
        int s = states[i];
        w.saved[s] = b0[s];
        b0[s] = down ? down[s] : lowest;
      }
      for (int k = 1; k <= n; k++) {
        double* bk = w.at(j, k);
        const double* bdown = w.at(j, k - 1);
        for (std::size_t i = first; i < last; i++) {
          int s = states[i];
          double f = bk[s];  // the sum of index k, needed at k + 1
          bk[s] = rho[s] * bdown[s] + sigma[s] * w.saved[s];
          w.saved[s] = f;
        }
      }
    }
  });
}

// beta of step n from the coefficients just computed: one sum over the start
// states per coefficient vector, read in state order (a start spread over
// the model would otherwise stride through all of them per state).
void start_sums(swork& w, int n) {
  w.beta.assign(static_cast<std::size_t>(w.M + 1) * w.W, 0.0);
  // Each sum runs over the start states in their order on one thread.
  const long long sums = static_cast<long long>(w.M) * (n + 1);
  const long long work = sums * static_cast<long long>(w.start.size());
  const int threads = std::min(ThreadsFor(work / kMinThreadWork), static_cast<int>(std::min(sums, 1024LL)));
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
  for (long long jk = 0; jk < sums; jk++) {
    int j = static_cast<int>(jk / (n + 1)) + 1, k = static_cast<int>(jk % (n + 1));
    const double* v = w.at(j, k);
    double s = 0.0;
    for (std::size_t i = 0; i < w.start.size(); i++) s += w.startp[i] * v[w.start[i]];
    w.beta[static_cast<std::size_t>(j) * w.W + k] = s;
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

// Relative error the truncation may add, and the absolute error below which
// a value counts as exact whatever its size.
constexpr double kTruncRel = 1e-12;
constexpr double kTruncFloor = 1e-19;
// A probability of F above 1 - kHighSide has its complement summed directly
// in a pass of its own: 1 - F formed from F would keep only the absolute
// accuracy of F.
constexpr double kHighSide = 1e-4;

// Whether the mass beyond n jumps can no longer matter to the level: the
// value summed so far is a lower bound of the result (every term is
// non-negative) and the result exceeds it by at most tail[n]. The first pass
// must also bound the error of 1 - F, unless F is close enough to 1 for the
// complement pass to take the level over.
bool settled(const swork& w, int n, const slevel& l) {
  double T = w.tail[n], L = l.value;
  if (T <= kTruncFloor) return true;
  if (T > kTruncRel * L) return false;
  if (w.complement) return true;
  return 1.0 - L <= kHighSide || T <= kTruncRel * (1.0 - L - T);
}

// Streaming: adds the term of n jumps to every level; true when every level
// has settled.
bool add_term(const swork& w, int n, std::vector<slevel>& levels) {
  bool all = true;
  for (slevel& l : levels) {
    if (l.piece == 0 || l.done) continue;
    raise_degree(l.basis.data(), n, l.x);
    const double* bj = w.beta.data() + static_cast<std::size_t>(l.piece) * w.W;
    l.value += w.weight[n] * dot(l.basis.data(), bj, n + 1);
    l.done = l.done || settled(w, n, l);
    all = all && l.done;
  }
  return all;
}

std::size_t table_at(const swork& w, int n, int j) {
  std::size_t m = static_cast<std::size_t>(n);
  return m * (m + 1) / 2 * w.M + static_cast<std::size_t>(j - 1) * (m + 1);
}

void store_term(swork& w, int n) {
  for (int j = 1; j <= w.M; j++)
    for (int k = 0; k <= n; k++) w.table[table_at(w, n, j) + k] = w.beta[j * w.W + k];
}

// Tabled: the sum over the jumps for one level, ending where streaming ends
// it, so that either way gives the same value.
void evaluate_level(const swork& w, slevel& l, std::vector<double>& B) {
  for (int n = 0; n <= w.G; n++) {
    raise_degree(B.data(), n, l.x);
    l.value += w.weight[n] * dot(B.data(), w.table.data() + table_at(w, n, l.piece), n + 1);
    if (settled(w, n, l)) return;
  }
}

void poisson_weights(swork& w, double lambda) {
  w.weight.assign(w.W, 0.0);
  for (int n = 0; n <= w.G; n++) w.weight[n] = PoissonWeight(lambda, n);
  poissontails(lambda, w.G, w.tail);
}

// The pass over n = 0 … G jumps for the levels that lie on a piece.
void run_jumps(swork& w, std::vector<slevel>& levels, const distprogress* progress) {
  for (int j = 1; j <= w.M; j++) {  // no jump: F_0(s, y) = 1 exactly when y >= R[s]
    double* b0 = w.at(j, 0);
    for (int s = 0; s < w.rows(0); s++) b0[s] = (j <= w.cls[s]) != w.complement ? 1.0 : 0.0;
  }
  for (int n = 0; n <= w.G; n++) {
    if (n > 0) step(w, n);  // every entry k <= n is written before it is read
    start_sums(w, n);
    if (progress) progress->report(progress->context, n, w.G);
    if (w.tabled) {
      store_term(w, n);
    } else if (add_term(w, n, levels)) {
      return;  // the truncation point of these levels' values
    }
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
  w.stride = static_cast<std::size_t>(w.rows(0));
  w.b.assign(static_cast<std::size_t>(w.M) * coefficientvectors(w.within, w.G), 0.0);
  // The products take every piece's vectors in one list: on a model small
  // enough for blocks, four times the usual block keeps the passes long
  // enough to share among threads. A large one multiplies vector by vector.
  const int usual = blockvectors(w.N);
  w.block = std::min(usual > 1 ? 4 * usual : 1, w.M * static_cast<int>(w.W));
  w.tmp.assign(static_cast<std::size_t>(w.block) * w.N, 0.0);
  w.saved.assign(w.N, 0.0);
  for (int s = 0; s < w.N; s++)
    if (w.P0[s] != 0.0) w.start.push_back(s), w.startp.push_back(w.P0[s]);
  set_weights(w);
  w.above.assign(w.M + 1, {});
  w.below.assign(w.M + 1, {});
  w.rhos.assign(static_cast<std::size_t>(w.M) * w.N, 0.0);
  w.sigmas.assign(static_cast<std::size_t>(w.M) * w.N, 0.0);
  for (int j = 1; j <= w.M; j++)
    for (int s = 0; s < w.N; s++) {
      (j <= w.cls[s] ? w.above : w.below)[j].push_back(s);
      std::size_t at = static_cast<std::size_t>(w.cls[s]) * w.M + j - 1;
      w.rhos[(j - 1) * static_cast<std::size_t>(w.N) + s] = w.rho[at];
      w.sigmas[(j - 1) * static_cast<std::size_t>(w.N) + s] = w.sigma[at];
    }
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

namespace {

// The chain with its states renumbered by their distance from the start
// (ties in state order), the states more than G jumps away left out.
struct distorder {
  CsrMatrix P;
  cvec R, P0;
  std::vector<int> within;  // states at most d jumps away, d = 0 … G
};


// Every row keeps its entries in their order, so that a successor sum adds
// the same terms in the same order as over the chain as given; entries of 0
// add nothing and are left out (as are those to states beyond the reach,
// which only the states G jumps away have and no sum needs).
void order_by_distance(const CsrMatrix& P, const cvec& R, const cvec& P0, int G, distorder& o) {
  std::vector<int> dist = jumpdistances(P, P0, G);
  o.within.assign(static_cast<std::size_t>(G) + 1, 0);
  for (int s = 0; s < P.n; s++)
    if (dist[s] >= 0) o.within[dist[s]]++;
  for (int d = 1; d <= G; d++) o.within[d] += o.within[d - 1];
  const int kept = o.within[G];
  std::vector<int> renum(P.n, -1), order(kept);
  std::vector<int> next(static_cast<std::size_t>(G) + 1, 0);
  for (int d = 1; d <= G; d++) next[d] = o.within[d - 1];
  for (int s = 0; s < P.n; s++)
    if (dist[s] >= 0) renum[s] = next[dist[s]]++, order[renum[s]] = s;
  o.P.n = kept;
  o.P.ptr.assign(1, 0);
  o.P.diag.assign(kept, 0);
  o.P.col.clear();
  o.P.val.clear();
  o.R.init(kept);
  o.P0.init(kept);
  for (int i = 0; i < kept; i++) {
    int s = order[i];
    for (int e = P.ptr[s]; e < P.ptr[s + 1]; e++) {
      int j = renum[P.col[e]];
      if (j < 0 || P.Value(s, e) == 0.0) continue;
      if (j == i) o.P.diag[i] = static_cast<int>(o.P.col.size());
      o.P.col.push_back(j);
      o.P.val.push_back(P.Value(s, e));
    }
    o.P.ptr.push_back(static_cast<int>(o.P.col.size()));
    o.R[i] = R[s];
    o.P0[i] = P0[s];
  }
}

// One pass over the jumps for the levels on a piece; complement: the values
// are 1 - F.
void run_pass(const distorder& o, const cvec& classes, double lambda, int G, bool complement,
              std::vector<slevel>& levels, const distprogress* progress) {
  swork w{o.P, classes, o.P0, o.P.n, classes.n - 1, G, static_cast<std::size_t>(G) + 1,
          std::vector<int>(o.P.n), o.within, 0, {}, {}, {}, 1, {}, {}, {}, {}, {}, {}, {}, {}, {}, {},
          {}, {}, complement, false, {}};
  poisson_weights(w, lambda);
  setup(w, o.R, levels);
  run_jumps(w, levels, progress);
}

}  // namespace

int bernsteinjumps(double lambda) { return gettail(lambda, kTruncFloor); }

double bernsteinbytes(const CsrMatrix& P, const cvec& P0, int pieces, int G) {
  if (pieces < 1 || G < 0) return 0.0;
  std::vector<int> within(static_cast<std::size_t>(G) + 1, 0);
  for (int d : jumpdistances(P, P0, G))
    if (d >= 0) within[d]++;
  for (int d = 1; d <= G; d++) within[d] += within[d - 1];
  return 8.0 * pieces * static_cast<double>(coefficientvectors(within, G));
}

void bernsteindist_levels(const CsrMatrix& P, const cvec& R, const cvec& classes, const cvec& P0,
                          double t, double q, int count, const double* ys, double* out,
                          const distprogress* progress, double* outc) {
  std::vector<slevel> levels(count > 0 ? count : 0);
  bool any = false;
  for (int i = 0; i < count; i++) {
    place_level(classes, ys[i], levels[i]);
    any = any || levels[i].piece > 0;
  }
  std::vector<double> upper(levels.size());
  for (size_t i = 0; i < levels.size(); i++) upper[i] = 1.0 - levels[i].value;  // exact: 0 or 1
  if (any) {
    double lambda = q * t;
    int G = bernsteinjumps(lambda);
    if (G < 0) {  // q·t beyond any truncation point
      for (int i = 0; i < count; i++)
        out[i] = levels[i].piece > 0 ? std::numeric_limits<double>::quiet_NaN() : levels[i].value;
      if (outc)
        for (int i = 0; i < count; i++) outc[i] = levels[i].piece > 0 ? out[i] : upper[i];
      return;
    }
    distorder o;
    order_by_distance(P, R, P0, G, o);
    run_pass(o, classes, lambda, G, false, levels, progress);
    std::vector<slevel> high;  // the levels whose 1 - F is summed directly
    std::vector<int> where;
    for (size_t i = 0; i < levels.size(); i++) {
      if (levels[i].piece == 0) continue;
      if (1.0 - levels[i].value <= kHighSide) {
        high.push_back(levels[i]);
        high.back().value = 0.0;
        high.back().done = false;
        where.push_back(static_cast<int>(i));
      } else {
        upper[i] = 1.0 - levels[i].value;  // at least kHighSide: no digits lost
      }
    }
    if (!high.empty()) {
      run_pass(o, classes, lambda, G, true, high, progress);
      for (size_t h = 0; h < high.size(); h++) {
        upper[where[h]] = high[h].value;
        levels[where[h]].value = 1.0 - high[h].value;
      }
    }
  }
  for (int i = 0; i < count; i++) out[i] = levels[i].value;
  if (outc)
    for (int i = 0; i < count; i++) outc[i] = upper[i];
}

double bernsteindist(const CsrMatrix& P, const cvec& R, const cvec& classes, const cvec& P0,
                     double t, double y, double q) {
  double p = 0.0;
  bernsteindist_levels(P, R, classes, P0, t, q, 1, &y, &p);
  return p;
}

double bernsteindist(const cmx& P, const cvec& R, const cvec& classes, const cvec& P0,
                     double t, double y, double q) {
  CsrMatrix A;
  cmxtocsr(P, A);
  return bernsteindist(A, R, classes, P0, t, y, q);
}
