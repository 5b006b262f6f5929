#include "steadystate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace {

const int kSumBlock = 4096;       // states per block of a fixed-order sum
const int kCoarsest = 64;        // a chain this small is solved directly
const int kMaxLevels = 30;
const double kStrength = 0.25;    // a rate below this share of a column's largest is weak
const int kMaxNeighbourhood = 12; // a larger neighbourhood does not become one aggregate
const double kMinReduction = 1.5; // coarsening slower than this ends the hierarchy
const int kCoarseSweeps = 40;     // coarsest chain too large or reducible for a direct solve
const int kShortColumn = 16;      // a longer coarse column is searched by bisection
const int kChunks = 128;          // chunks of a level's states for the parallel smoother
const int kMinChunk = 512;
const double kSignificant = 1e-12;  // states below this are not held to the relative limit
const double kRelativeLimit = 1e-9;  // |(πQ)_j| ≤ this · π_j · (exit rate of j) at convergence
const double kProgress = 0.9;     // a relative residual that falls less than this per cycle…
const int kStalledCycles = 6;     // …this many times in a row has settled,
const double kSettledBand = 10.0; // …while staying within this factor of its best,
const double kRoundingResidual = 1e-13;  // …and the residual is this small: rounding
const double kStepLimit = 3.0;    // largest step along the difference of two iterates
const double kStepFactor = 2.0;   // largest change of a state in a step beyond the newest iterate

// A coarse level's generator, columns in the same form as the finest.
struct Columns {
  std::vector<int> first, count, index;
  std::vector<double> value;
};

struct Level {
  GeneratorColumns Q;
  Columns own;              // storage of Q on coarse levels
  double* x = nullptr;      // the iterate (the caller's π on the finest level)
  std::vector<double> xs;   // storage of x on coarse levels
  // Coarse levels: 1 / x_I of the restriction the coarse cycles started from,
  // or −1 / (states of I) where x_I is below the smallest normal number.
  std::vector<double> weight;
  // Towards the next level: aggregate of each state, states in each aggregate.
  std::vector<int> agg, size;
  // Chunks of states whose columns read no state of another chunk of the same
  // colour: the chunks of one colour are smoothed at the same time.
  int threads = 1;  // threads that share this level's work
  // Towards the next level, for each thread of its lumping: the first fine
  // state of its aggregates and one past the last (aggregates are numbered
  // along the states, so the spans barely overlap).
  std::vector<int> span;
  // Coarse levels, for the same threads: the first column that lists one of
  // the thread's aggregates and one past the last.
  std::vector<int> rowSpan;
  int chunk = 0;
  std::vector<std::vector<int>> colours;
  std::vector<double> dense;  // the coarsest level's matrix for the direct solve
};


int Threads(int threads) { return threads < 1 ? 1 : threads; }

// The two forms of a column's rates, for the passes that read every entry:
// f is called with the value of entry k as a function of k.
struct PlainRates {
  const double* value;
  double operator()(int k) const { return value[k]; }
};
struct TableRates {
  const std::uint16_t* vix;
  const double* table;
  double operator()(int k) const { return table[vix[k]]; }
};
template <class F>
void WithRates(const GeneratorColumns& Q, F&& f) {
  if (Q.value != nullptr)
    f(PlainRates{Q.value});
  else
    f(TableRates{Q.vix, Q.table});
}

// Gauss-Seidel on πQ = 0 at state j: x_j = (flow into j) / (exit rate of j),
// with the values just computed. Every level holds a distribution of total
// 1: a component beyond 1 comes from a coarse chain lumped with weights near
// underflow, and is cut there before it can overflow.
template <class V>
inline void Relax(const GeneratorColumns& Q, V value, double* x, int j) {
  double s = 0.0, d = 0.0;
  for (int k = Q.first[j], stop = Q.End(j); k < stop; ++k) {
    const int r = Q.index[k];
    const double v = value(k);
    s += v * x[r];
    d = r == j ? v : d;
  }
  if (d < 0.0) x[j] = std::clamp(x[j] - s * (1.0 / d), 0.0, 1.0);
}

// The sweep over two chunks of one colour at once, each backwards: a state
// waits for the one just computed (its neighbour in the walk), so one chunk
// alone leaves the core idle during the division; two independent chains
// interleave. The arithmetic of each state is that of a sweep of its chunk
// alone. Backwards: in the chains built from rules, states later in the walk
// order tend to feed the earlier ones (a queue drains towards 0), and the
// sweep then carries mass along with the flow (on a 10^4-state tandem queue
// 36 W-cycles instead of 188).
template <class V>
void SmoothChunks(const GeneratorColumns& Q, V value, double* x, int b0, int e0, int b1, int e1) {
  int j0 = e0 - 1, j1 = e1 - 1;
  for (; j0 >= b0 && j1 >= b1; --j0, --j1) {
    Relax(Q, value, x, j0);
    Relax(Q, value, x, j1);
  }
  for (; j0 >= b0; --j0) Relax(Q, value, x, j0);
  for (; j1 >= b1; --j1) Relax(Q, value, x, j1);
}

void Smooth(const Level& L, int sweeps) {
  const int n = L.Q.n;
  const int threads = L.threads;
  WithRates(L.Q, [&](auto value) {
    for (int s = 0; s < sweeps; ++s)
      for (const std::vector<int>& colour : L.colours) {
        const int m = static_cast<int>(colour.size());
        const int pairs = (m + 1) / 2;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (pairs > 1 && threads > 1)
        for (int c = 0; c < pairs; ++c) {
          const int b0 = colour[2 * c] * L.chunk;
          const int b1 = 2 * c + 1 < m ? colour[2 * c + 1] * L.chunk : 0;
          const int e1 = 2 * c + 1 < m ? std::min(n, b1 + L.chunk) : 0;
          SmoothChunks(L.Q, value, L.x, b0, std::min(n, b0 + L.chunk), b1, e1);
        }
      }
  });
}

// Chunks and their colours: two chunks conflict when a column of one lists a
// state of the other. Greedy colouring in chunk order, so the same for every
// thread count.
void Colour(Level& L) {
  const int n = L.Q.n;
  L.chunk = std::max(kMinChunk, (n + kChunks - 1) / kChunks);
  const int m = (n + L.chunk - 1) / L.chunk;
  std::vector<char> conflict(static_cast<size_t>(m) * m, 0);
  // Row a first holds the chunks that chunk a's columns read (each thread
  // writing the rows of its own chunks), then the relation is made symmetric.
#pragma omp parallel for num_threads(L.threads) schedule(static) if (L.threads > 1)
  for (int a = 0; a < m; ++a)
    for (int j = a * L.chunk, e = std::min(n, j + L.chunk); j < e; ++j)
      for (int k = L.Q.first[j], stop = L.Q.End(j); k < stop; ++k) {
        const int b = L.Q.index[k] / L.chunk;
        if (a != b) conflict[static_cast<size_t>(a) * m + b] = 1;
      }
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < a; ++b)
      conflict[static_cast<size_t>(a) * m + b] = conflict[static_cast<size_t>(b) * m + a] =
          conflict[static_cast<size_t>(a) * m + b] | conflict[static_cast<size_t>(b) * m + a];
  std::vector<int> colour(m, -1);
  L.colours.clear();
  for (int a = 0; a < m; ++a) {
    std::vector<char> used(m + 1, 0);
    for (int b = 0; b < a; ++b)
      if (conflict[static_cast<size_t>(a) * m + b]) used[colour[b]] = 1;
    int c = 0;
    while (used[c]) ++c;
    colour[a] = c;
    if (c >= static_cast<int>(L.colours.size())) L.colours.resize(c + 1);
    L.colours[c].push_back(a);
  }
}

// Aggregates from the strong connections: a state whose column lists its
// strong sources, none of them taken yet, becomes an aggregate with them;
// states left over join the aggregate of their strongest source, or else
// form one with their untaken strong sources. Returns the aggregate count.
int Aggregate(const GeneratorColumns& Q, std::vector<int>& agg) {
  const int n = Q.n;
  agg.assign(n, -1);
  auto strongest = [&](int j) {
    double m = 0.0;
    for (int k = Q.first[j], stop = Q.End(j); k < stop; ++k)
      if (Q.index[k] != j) m = std::max(m, Q.Value(k));
    return m;
  };
  int nc = 0;
  for (int j = 0; j < n; ++j) {
    const double cut = kStrength * strongest(j);
    int strong = 0;
    bool free = agg[j] < 0;
    for (int k = Q.first[j], stop = Q.End(j); free && k < stop; ++k)
      if (Q.index[k] != j && Q.Value(k) >= cut && Q.Value(k) > 0.0) {
        ++strong;
        free = agg[Q.index[k]] < 0;
      }
    if (!free || strong == 0 || strong > kMaxNeighbourhood) continue;
    agg[j] = nc;
    for (int k = Q.first[j], stop = Q.End(j); k < stop; ++k)
      if (Q.index[k] != j && Q.Value(k) >= cut && Q.Value(k) > 0.0) agg[Q.index[k]] = nc;
    ++nc;
  }
  std::vector<int> joined(n, -1);  // decided on the first-pass aggregates only
  for (int j = 0; j < n; ++j) {
    if (agg[j] >= 0) continue;
    double best = 0.0;
    for (int k = Q.first[j], stop = Q.End(j); k < stop; ++k) {
      const int r = Q.index[k];
      if (r != j && agg[r] >= 0 && Q.Value(k) > best) {
        best = Q.Value(k);
        joined[j] = agg[r];
      }
    }
  }
  for (int j = 0; j < n; ++j)
    if (joined[j] >= 0) agg[j] = joined[j];
  std::vector<int>().swap(joined);
  for (int j = 0; j < n; ++j) {
    if (agg[j] >= 0) continue;
    agg[j] = nc;
    const double cut = kStrength * strongest(j);
    int taken = 0;
    for (int k = Q.first[j], stop = Q.End(j); k < stop && taken < kMaxNeighbourhood; ++k)
      if (Q.index[k] != j && agg[Q.index[k]] < 0 && Q.Value(k) >= cut && Q.Value(k) > 0.0) {
        agg[Q.index[k]] = nc;
        ++taken;
      }
    ++nc;
  }
  return nc;
}

// Aggregates paired along their strongest connection: each aggregate, in
// order, joins the free aggregate that feeds one of its states most strongly.
int PairAggregates(const GeneratorColumns& Q, std::vector<int>& agg, int nc) {
  const int n = Q.n;
  std::vector<int> first(nc + 1, 0), members(n);
  for (int j = 0; j < n; ++j) ++first[agg[j] + 1];
  for (int I = 0; I < nc; ++I) first[I + 1] += first[I];
  {
    std::vector<int> next(first.begin(), first.end() - 1);
    for (int j = 0; j < n; ++j) members[next[agg[j]]++] = j;
  }
  std::vector<int> pair(nc, -1);
  int m = 0;
  for (int I = 0; I < nc; ++I) {
    if (pair[I] >= 0) continue;
    double best = 0.0;
    int partner = -1;
    for (int p = first[I]; p < first[I + 1]; ++p) {
      const int j = members[p];
      for (int k = Q.first[j], stop = Q.End(j); k < stop; ++k) {
        const int J = agg[Q.index[k]];
        if (J != I && pair[J] < 0 && Q.Value(k) > best) {
          best = Q.Value(k);
          partner = J;
        }
      }
    }
    pair[I] = m;
    if (partner >= 0) pair[partner] = m;
    ++m;
  }
  for (int j = 0; j < n; ++j) agg[j] = pair[agg[j]];
  return m;
}

// The pattern of the coarse generator: column J lists J itself first (its
// diagonal), then every aggregate with a rate into J (in increasing order
// where the column is long); and the size of every aggregate. The member
// lists are needed only here.
void CoarsePattern(Level& f, Level& c, int nc) {
  const int n = f.Q.n;
  std::vector<int> memberFirst(nc + 1, 0), members(n);
  for (int j = 0; j < n; ++j) ++memberFirst[f.agg[j] + 1];
  for (int I = 0; I < nc; ++I) memberFirst[I + 1] += memberFirst[I];
  {
    std::vector<int> next(memberFirst.begin(), memberFirst.end() - 1);
    for (int j = 0; j < n; ++j) members[next[f.agg[j]]++] = j;
  }
  f.size.resize(nc);
  for (int I = 0; I < nc; ++I) f.size[I] = memberFirst[I + 1] - memberFirst[I];
  Columns& C = c.own;
  C.first.assign(nc, 0);
  C.count.assign(nc, 0);
  C.index.clear();
  std::vector<int> mark(nc, -1);
  for (int J = 0; J < nc; ++J) {
    C.first[J] = static_cast<int>(C.index.size());
    C.index.push_back(J);
    mark[J] = J;
    for (int p = memberFirst[J]; p < memberFirst[J + 1]; ++p) {
      const int j = members[p];
      for (int k = f.Q.first[j], stop = f.Q.End(j); k < stop; ++k) {
        const int I = f.agg[f.Q.index[k]];
        if (mark[I] != J) {
          mark[I] = J;
          C.index.push_back(I);
        }
      }
    }
    C.count[J] = static_cast<int>(C.index.size()) - C.first[J];
    if (C.count[J] > kShortColumn) std::sort(C.index.begin() + C.first[J] + 1, C.index.end());
  }
  C.index.shrink_to_fit();
  C.value.assign(C.index.size(), 0.0);
  c.Q = {nc, C.first.data(), C.count.data(), C.index.data(), C.value.data()};
  c.xs.assign(nc, 0.0);
  c.x = c.xs.data();
  c.weight.assign(nc, 0.0);
}

// The aggregates of thread t of T: a fixed share of the coarse states, so
// that every coarse sum is taken in fine state order whatever T is.
void OwnedRange(int nc, int t, int T, int& lo, int& hi) {
  lo = static_cast<int>(static_cast<long long>(nc) * t / T);
  hi = static_cast<int>(static_cast<long long>(nc) * (t + 1) / T);
}

// Into every coarse entry (I, J) with J in [lo, hi): Σ_{j∈J} Σ_{r∈I} w_r·Q(r, j),
// the fine columns read in order; w_r = x_r, or 1 where the aggregate's
// total is below the smallest normal number (weight < 0). The coarse entry is found
// in the coarse column (by bisection in a long one, as a reset state's).
template <class V>
void SumFlows(const GeneratorColumns& Q, V rate, const double* x, const int* agg, const double* weight, Columns& C,
              int lo, int hi, int begin, int end) {
  const int* first = C.first.data();
  const int* count = C.count.data();
  const int* index = C.index.data();
  double* value = C.value.data();
  for (int j = begin; j < end; ++j) {
    const int J = agg[j];
    if (J < lo || J >= hi) continue;
    const int from = first[J] + 1, to = first[J] + count[J];
    const bool shortColumn = to - from < kShortColumn;
    for (int k = Q.first[j], stop = Q.End(j); k < stop; ++k) {
      const int r = Q.index[k];
      const int I = agg[r];
      if (I == J) continue;
      int p = from;
      if (shortColumn)
        while (index[p] != I) ++p;
      else
        p = static_cast<int>(std::lower_bound(index + from, index + to, I) - index);
      value[p] += (weight[I] > 0.0 ? x[r] : 1.0) * rate(k);
    }
  }
}

// The spans of every thread's aggregates in the fine states and in the
// coarse columns (see Level::span and Level::rowSpan).
void Spans(Level& f, Level& c) {
  const int nc = c.Q.n;
  const int T = f.threads;
  std::vector<int> lo(T);
  for (int t = 0; t < T; ++t) {
    int hi;
    OwnedRange(nc, t, T, lo[t], hi);
  }
  auto owner = [&lo](int I) { return static_cast<int>(std::upper_bound(lo.begin(), lo.end(), I) - lo.begin()) - 1; };
  f.span.assign(2 * static_cast<size_t>(T), 0);
  for (int t = 0; t < T; ++t) f.span[2 * t] = f.Q.n;
  for (int j = 0; j < f.Q.n; ++j) {
    const int t = owner(f.agg[j]);
    f.span[2 * t] = std::min(f.span[2 * t], j);
    f.span[2 * t + 1] = j + 1;
  }
  c.rowSpan.assign(2 * static_cast<size_t>(T), 0);
  for (int t = 0; t < T; ++t) c.rowSpan[2 * t] = nc;
  const Columns& C = c.own;
  for (int J = 0; J < nc; ++J)
    for (int p = C.first[J] + 1, stop = C.first[J] + C.count[J]; p < stop; ++p) {
      const int t = owner(C.index[p]);
      c.rowSpan[2 * t] = std::min(c.rowSpan[2 * t], J);
      c.rowSpan[2 * t + 1] = J + 1;
    }
}

// Coarse iterate = sums over the aggregates; coarse rates = the rates out of
// each aggregate weighted by the iterate within it (uniformly where it is 0),
// so that the coarse chain is the fine one lumped at the current iterate.
// The fine columns are read in order, each thread taking those of its own
// aggregates and finding the coarse entry in the coarse column (long only
// where a state has very many sources, as a reset state has).
void Lump(Level& f, Level& c) {
  const int n = f.Q.n;
  const int nc = c.Q.n;
  const int threads = f.threads;
  if (f.span.size() != 2 * static_cast<size_t>(threads)) Spans(f, c);
  const double* x = f.x;
  const int* agg = f.agg.data();
  const int* first = c.own.first.data();
  const int* count = c.own.count.data();
  const int* index = c.own.index.data();
  double* value = c.own.value.data();
  double* x0 = c.weight.data();  // the sums x_I until every thread has its own
  const double tiny = std::numeric_limits<double>::min();
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    int t = 0, T = 1;
#if defined(_OPENMP)
    t = omp_get_thread_num();
    T = omp_get_num_threads();
#endif
    int lo, hi;
    OwnedRange(nc, t, T, lo, hi);
    const bool spans = T == threads;  // else the runtime gave fewer threads
    const int begin = spans ? f.span[2 * t] : 0, end = spans ? f.span[2 * t + 1] : n;
    for (int I = lo; I < hi; ++I) x0[I] = 0.0;
    for (int j = begin; j < end; ++j) {
      const int I = agg[j];
      if (I >= lo && I < hi) x0[I] += x[j];
    }
    for (int I = lo; I < hi; ++I) {
      c.x[I] = x0[I];
      x0[I] = x0[I] >= tiny ? 1.0 / x0[I] : -1.0 / f.size[I];
    }
    if (hi > lo) std::fill(value + first[lo], value + first[hi - 1] + count[hi - 1], 0.0);
#pragma omp barrier
    // The flows x_r·Q(r, j) are summed first and scaled by 1 / x_I once per
    // coarse entry; an aggregate of total below the smallest normal number
    // gets even weights instead (its ratios could overflow).
    const double* weight = x0;
    WithRates(f.Q, [&](auto rate) { SumFlows(f.Q, rate, x, agg, weight, c.own, lo, hi, begin, end); });
    for (int J = lo; J < hi; ++J)
      for (int p = first[J] + 1, stop = first[J] + count[J]; p < stop; ++p) value[p] *= std::fabs(weight[index[p]]);
    // The diagonal: minus the sum of the rates out of each aggregate, summed
    // in column order into the diagonal slot (positive terms: no
    // cancellation on weakly coupled blocks); each thread for its own
    // aggregates, over the columns that list them.
#pragma omp barrier
    const int from = spans ? c.rowSpan[2 * t] : 0, to = spans ? c.rowSpan[2 * t + 1] : nc;
    for (int J = from; J < to; ++J)
      for (int p = first[J] + 1, stop = first[J] + count[J]; p < stop; ++p) {
        const int I = index[p];
        if (I >= lo && I < hi) value[first[I]] -= value[p];
      }
  }
}

// Fine iterate scaled within every aggregate to the coarse result. The
// weights are dead after this and hold the factors x_I(new) / x_I(old); an
// aggregate whose old total was below the smallest normal number (its
// ratio could overflow) is filled evenly instead, its share x_I(new) /
// (states of I) kept with the sign bit set, as its weight has it.
void Prolong(Level& f, Level& c) {
  const int nc = c.Q.n;
  const int threads = f.threads;
  double* factor = c.weight.data();
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int I = 0; I < nc; ++I)
    factor[I] *= c.x[I];
  const int* agg = f.agg.data();
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int j = 0; j < f.Q.n; ++j) {
    const double m = factor[agg[j]];
    f.x[j] = std::signbit(m) ? -m : f.x[j] * m;
  }
}

// Grassmann-Taksar-Heyman elimination: π of a small irreducible chain without
// subtractions, so exact to rounding even when blocks are barely coupled.
// False when a state cannot reach the states before it (reducible chain).
bool DirectSolve(const GeneratorColumns& Q, std::vector<double>& a, double* x) {
  const int n = Q.n;
  a.assign(static_cast<size_t>(n) * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int k = Q.first[j], stop = Q.End(j); k < stop; ++k)
      if (Q.index[k] != j) a[static_cast<size_t>(Q.index[k]) * n + j] = Q.Value(k);
  auto A = [&](int i, int j) -> double& { return a[static_cast<size_t>(i) * n + j]; };
  for (int k = n - 1; k > 0; --k) {
    double s = 0.0;
    for (int j = 0; j < k; ++j) s += A(k, j);
    if (!(s > 0.0)) return false;
    for (int i = 0; i < k; ++i) A(i, k) /= s;
    for (int i = 0; i < k; ++i) {
      const double f = A(i, k);
      if (f == 0.0) continue;
      for (int j = 0; j < k; ++j) A(i, j) += f * A(k, j);
    }
  }
  double total = 0.0;
  for (int j = 0; j < n; ++j) total += x[j];
  std::vector<double> p(n, 0.0);
  p[0] = 1.0;
  double sum = 1.0;
  for (int j = 1; j < n; ++j) {
    double s = 0.0;
    for (int i = 0; i < j; ++i) s += p[i] * A(i, j);
    p[j] = s;
    sum += s;
  }
  for (int j = 0; j < n; ++j) x[j] = p[j] / sum * total;
  return true;
}

void Cycle(std::vector<Level>& levels, size_t l) {
  Level& L = levels[l];
  if (l + 1 == levels.size()) {
    if (L.Q.n > kCoarsest || !DirectSolve(L.Q, L.dense, L.x)) Smooth(L, kCoarseSweeps);
    return;
  }
  Smooth(L, 1);
  Lump(L, levels[l + 1]);
  const int visits = l + 2 == levels.size() ? 1 : 2;  // W-cycle
  for (int v = 0; v < visits; ++v) Cycle(levels, l + 1);
  Prolong(L, levels[l + 1]);
  Smooth(L, 1);
}

// The largest exit rate, or 0 when a state has none (no negative diagonal
// entry): the smoother divides by it. A maximum is exact in any order.
double LargestExitRate(const GeneratorColumns& Q, int threads) {
  double largest = 0.0;
  int missing = 0;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(max : largest) reduction(| : missing) if (threads > 1)
  for (int j = 0; j < Q.n; ++j) {
    double e = 0.0;
    for (int k = Q.first[j], stop = Q.End(j); k < stop; ++k)
      if (Q.index[k] == j) e = std::max(e, -Q.Value(k));
    largest = std::max(largest, e);
    missing |= e > 0.0 ? 0 : 1;
  }
  return missing ? 0.0 : largest;
}

// Scales x to sum 1; false when the sum is not positive and finite.
// Scales x of sum s to sum 1; false when s is not positive and finite.
bool ScaleToOne(double* x, int n, double s, int threads) {
  if (!(s > 0.0) || !std::isfinite(s)) return false;
  const double f = 1.0 / s;
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int j = 0; j < n; ++j) x[j] *= f;
  return true;
}

bool Normalize(double* x, int n, int threads) { return ScaleToOne(x, n, FixedOrderSum(x, n, threads), threads); }

// One pass over the columns for the residuals r = xQ and r' = yQ of two
// iterates: max_j |r_j|, the largest relative residual |r_j| / (x_j·exit
// rate of j) of the states that hold at least kSignificant and of those that
// hold at least the floor (tail; the floor is at most kSignificant), and,
// with a = r and d = r − r' each divided by x_j·(exit rate of j) over the
// states of at least kSignificant, <a, a>, <a, d>, <d, d> summed in a fixed
// order of blocks.
struct ResidualSums {
  double worst = 0.0, relative = 0.0, tail = 0.0;
  double dots[3] = {0.0, 0.0, 0.0};
};

// The states [begin, end) of ResidualPair: their three products into sum,
// and the maxima updated.
template <class V>
void ResidualBlock(const GeneratorColumns& Q, V rate, const double* x, const double* y, int begin, int end,
                   double floor, double* sum, double& worst, double& relative, double& tail) {
  double aa = 0.0, ad = 0.0, dd = 0.0;
  for (int j = begin; j < end; ++j) {
    double r = 0.0, q = 0.0, exit = 0.0;
    for (int k = Q.first[j], stop = Q.End(j); k < stop; ++k) {
      const int i = Q.index[k];
      const double v = rate(k);
      r += v * x[i];
      q += v * y[i];
      exit = i == j ? -v : exit;
    }
    worst = std::max(worst, std::fabs(r));
    if (x[j] >= floor) {
      const double scale = 1.0 / (x[j] * exit);
      const double a = r * scale;
      tail = std::max(tail, std::fabs(a));
      if (x[j] >= kSignificant) {
        const double d = (r - q) * scale;
        aa += a * a;
        ad += a * d;
        dd += d * d;
        relative = std::max(relative, std::fabs(a));
      }
    }
  }
  sum[0] = aa;
  sum[1] = ad;
  sum[2] = dd;
}

ResidualSums ResidualPair(const GeneratorColumns& Q, const double* x, const double* y, double floor, int threads) {
  const int n = Q.n;
  const int blocks = (n + kSumBlock - 1) / kSumBlock;
  std::vector<double> part(3 * static_cast<size_t>(blocks), 0.0);
  double w = 0.0, z = 0.0, u = 0.0;
  WithRates(Q, [&](auto rate) {
    double worst = 0.0, relative = 0.0, tail = 0.0;
#pragma omp parallel for num_threads(threads) schedule(static) reduction(max : worst, relative, tail) if (threads > 1)
    for (int b = 0; b < blocks; ++b)
      ResidualBlock(Q, rate, x, y, b * kSumBlock, std::min(n, (b + 1) * kSumBlock), floor,
                    &part[3 * static_cast<size_t>(b)], worst, relative, tail);
    w = worst;
    z = relative;
    u = tail;
  });
  ResidualSums sums;
  for (int b = 0; b < blocks; ++b)
    for (int i = 0; i < 3; ++i) sums.dots[i] += part[3 * b + i];
  sums.worst = w;
  sums.relative = z;
  sums.tail = u;
  return sums;
}

}  // namespace

double FixedOrderSum(const double* x, int n, int threads) {
  threads = Threads(threads);
  const int blocks = (n + kSumBlock - 1) / kSumBlock;
  std::vector<double> part(blocks, 0.0);
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int b = 0; b < blocks; ++b) {
    double s = 0.0;
    for (int j = b * kSumBlock, e = std::min(n, j + kSumBlock); j < e; ++j) s += x[j];
    part[b] = s;
  }
  double s = 0.0;
  for (double p : part) s += p;
  return s;
}

double GeneratorResidual(const GeneratorColumns& Q, const double* pi, int threads) {
  threads = Threads(threads);
  double worst = 0.0, dmax = 0.0;
  // max is exact in any order: the value does not depend on the thread count
#pragma omp parallel for num_threads(threads) schedule(static) reduction(max : worst, dmax) if (threads > 1)
  for (int j = 0; j < Q.n; ++j) {
    double s = 0.0;
    for (int k = Q.first[j], stop = Q.End(j); k < stop; ++k) {
      s += Q.Value(k) * pi[Q.index[k]];
      if (Q.index[k] == j) dmax = std::max(dmax, -Q.Value(k));
    }
    worst = std::max(worst, std::fabs(s));
  }
  return dmax > 0.0 ? worst / dmax : HUGE_VAL;
}

MultilevelReport MultilevelSteadyState(const GeneratorColumns& Q, const MultilevelSettings& settings, double* pi) {
  MultilevelReport report;
  const int n = Q.n;
  auto share = [&settings](int states) { return states >= settings.parallelStates ? Threads(settings.threads) : 1; };
  const int threads = share(n);
  // Every state needs an exit (and its diagonal entry) for the smoother.
  const double dmax = LargestExitRate(Q, threads);
  if (!(dmax > 0.0) || !Normalize(pi, n, threads)) return report;

  // The hierarchy, built once; the coarse rates of the setup come from the
  // start vector and are renewed from the iterate at every visit.
  std::vector<Level> levels;
  levels.reserve(kMaxLevels);
  levels.emplace_back();
  levels[0].Q = Q;
  levels[0].x = pi;
  levels[0].threads = threads;
  Colour(levels[0]);
  while (levels.size() < static_cast<size_t>(kMaxLevels) && levels.back().Q.n > kCoarsest) {
    Level& f = levels.back();
    std::vector<int> agg;
    int nc = Aggregate(f.Q, agg);
    // The first coarse chain is the largest: its aggregates are paired,
    // which halves its memory and its share of every cycle (on the tandem
    // queue 54 instead of 44 cycles, each about a third cheaper; on the
    // rejuvenation chain 135 instead of 86).
    if (levels.size() == 1) nc = PairAggregates(f.Q, agg, nc);
    if (nc * kMinReduction > f.Q.n) break;
    f.agg.swap(agg);
    levels.emplace_back();
    Level& c = levels.back();
    Level& fine = levels[levels.size() - 2];
    c.threads = share(nc);
    CoarsePattern(fine, c, nc);
    Lump(fine, c);
    Colour(c);
  }
  report.levels = static_cast<int>(levels.size());
  report.coarsest = levels.back().Q.n;

  std::vector<double> prev(pi, pi + n);  // the previous cycle's result
  const int blocks = (n + kSumBlock - 1) / kSumBlock;
  std::vector<double> part(blocks);
  double best = HUGE_VAL, tailBest = HUGE_VAL;
  int since = 0;  // cycles since the residual last fell clearly below its best
  int tailSince = 0;
  const double floor = std::clamp(settings.smallest, std::numeric_limits<double>::min(), kSignificant);
  report.status = kMultilevelNotConverged;
  for (int cycle = 1; cycle <= settings.cycleLimit; ++cycle) {
    Cycle(levels, 0);
    report.cycles = cycle;
    if (!Normalize(pi, n, threads)) {
      report.residual = HUGE_VAL;
      break;
    }
    const ResidualSums sums = ResidualPair(Q, pi, prev.data(), floor, threads);
    const double r = sums.worst / dmax;
    const double* dots = sums.dots;
    report.residual = r;
    report.balance = sums.tail;
    if (!std::isfinite(r)) break;
    // Beyond the limit the cycles go on until every state that holds at
    // least kSignificant is balanced to kRelativeLimit of its own flow, or
    // until that stops improving with the residual at rounding level: the
    // residual alone bounds the error of π only through the chain's
    // coupling, and says nothing of the small probabilities. A chain that
    // mixes slowly improves slowly too, and its residual is still far above
    // rounding then.
    // A cycle that threw the iterate far off its best (the recombination
    // takes it back) is no sign of rounding: the count starts again.
    since = sums.relative < kProgress * best || sums.relative > kSettledBand * best ? 0 : since + 1;
    best = std::min(best, sums.relative);
    const bool settled = since >= kStalledCycles && r <= kRoundingResidual;
    // The states below kSignificant down to the floor: the same test, counted
    // from the cycle on which the larger states have passed it. With the
    // floor at kSignificant it is that test itself.
    const bool held = sums.relative <= kRelativeLimit;
    tailSince = held && sums.tail >= kProgress * tailBest && sums.tail <= kSettledBand * tailBest ? tailSince + 1 : 0;
    tailBest = held ? std::min(tailBest, sums.tail) : HUGE_VAL;
    const bool tailHeld =
        sums.tail <= kRelativeLimit || (tailSince >= kStalledCycles && r <= kRoundingResidual);
    if (r <= settings.residualLimit && ((held && tailHeld) || settled)) {
      report.status = kMultilevelConverged;
      break;
    }
    // The cycles' iterates approach π along a few slow directions: the
    // combination of the last two with the least relative residual (each
    // state of at least kSignificant over its own flow, all alike) skips
    // ahead. Chosen by the plain residual, the step served the largest
    // probabilities alone (on the tandem queue 53 cycles instead of 49, and
    // 113 instead of 81 down to 1e-30). The states below kSignificant take no
    // part: far ones that have not settled would choose the step.
    // Near rounding level the sums are noise: the step stays bounded. A
    // step beyond the newest iterate changes no state by more than a factor
    // kStepFactor, else it throws small probabilities far off (even to 0),
    // the next coarse chains are lumped with those weights and the cycle
    // after it is lost (on the tandem queue every third to fifth cycle near
    // the end).
    // The new iterate's sum is taken in the same pass, in the blocks of
    // FixedOrderSum.
    const double g = dots[2] > 0.0 ? std::clamp(-dots[1] / dots[2], -kStepLimit, kStepLimit) : 0.0;
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
    for (int b = 0; b < blocks; ++b) {
      double sum = 0.0;
      for (int j = b * kSumBlock, e = std::min(n, j + kSumBlock); j < e; ++j) {
        const double t = pi[j];
        const double step = t + g * (t - prev[j]);
        pi[j] = g > 0.0 ? std::clamp(step, t / kStepFactor, t * kStepFactor) : std::max(0.0, step);
        prev[j] = t;
        sum += pi[j];
      }
      part[b] = sum;
    }
    double sum = 0.0;
    for (double p : part) sum += p;
    if (!ScaleToOne(pi, n, sum, threads)) break;
  }
  return report;
}
