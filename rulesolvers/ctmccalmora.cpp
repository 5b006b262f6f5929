#include "ctmccalmora.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "sweeps.h"
#include "console.h"
#include "steadystate.h"
#include "uniformization.h"

namespace {

const double kUnconverged = 1e200;
const double kThreshold = 1e-5;
const int kIterationLimit = 1499999;
const int kCheckPeriod = 100;
const int kReportPeriod = 1000;
const double kSignificance = 1e-9;
const double kStall = 0.9999;
const double kOmegaStep = 0.1;
const double kOmegaFloor = 0.8;
// Uniformizing slightly above the largest exit rate keeps a self-loop in every
// state, so P is aperiodic even when all exit rates are equal.
const double kRateMargin = 1.02;
const double kResidualLimit = 1e-6;
const double kRoundingLevel = 1e-10;
const double kMultilevelResidual = 1e-10;

struct Iteration {
  ColumnLines P{};          // Q's columns, holding P = I + Q/p while the iteration runs
  std::vector<double> ref;  // π at the previous check
  std::vector<double> old;  // previous iterate (power mode)
  double* pi = nullptr;
  int n = 0;
  double diff = kUnconverged;
  double prevdiff = kUnconverged;
  double remaining = kUnconverged;  // distance still to go, extrapolated from diff
  double omega = 1.8;
  bool power = false;
  int i = 0;
};

ColumnRates Rates(const ColumnLines& L) { return {L.n, L.first, L.count, L.index, L.value, L.vix, L.table}; }

// The diagonal of P = I + Q/p divides by p rather than multiplying by 1/p:
// the iterates, and so the digits of π, stay those the solver has always given.
double CalmoraDiagonal(double e, double p) { return 1.0 - e / p; }

// P back to the rates: diagonal entries 0, the others multiplied by p.
void Restore(TSparseMatrixBasic<double>& P, double p) {
  P.Rewrite([p](int col, int row, double v) { return row == col ? 0.0 : v * p; });
}

// Replaces π by |π| / Σ|π|; false when the sum is 0.
bool Normalize(double* pi, int n) {
  double sum = 0.0;
  for (int j = 0; j < n; ++j) sum += std::fabs(pi[j]);
  if (sum == 0.0) return false;
  for (int j = 0; j < n; ++j) pi[j] = std::fabs(pi[j]) / sum;
  return true;
}

// When the change per check shrinks by a factor c < 1, the changes still to
// come add up to diff·c/(1 − c): a slowly mixing chain (c near 1) is still far
// from π although diff is small. Without a previous change to compare with,
// or when the change does not shrink, nothing is known yet. Changes at
// rounding level count as settled.
double Remaining(double diff, double prevdiff) {
  if (diff <= kRoundingLevel) return diff;
  if (diff >= kUnconverged || prevdiff >= kUnconverged || diff >= prevdiff) return kUnconverged;
  double c = diff / prevdiff;
  return diff * c / (1.0 - c);
}

void Check(Iteration& it, CalmoraVariant variant) {
  double* pi = it.pi;
  it.diff = -1.0;
  for (int j = 0; j < it.n; ++j)
    if (std::fabs(pi[j]) > kSignificance) it.diff = std::fmax(it.diff, std::fabs((it.ref[j] - pi[j]) / pi[j]));
  if (it.diff == -1.0) {
    if (!Normalize(pi, it.n))
      for (int j = 0; j < it.n; ++j) pi[j] = 1.0 / it.n;
    it.diff = kUnconverged;
  }
  if (variant == CALMORA_RELAXATION && !it.power && !(it.prevdiff * kStall >= it.diff)) {
    if (it.omega > kOmegaFloor) {
      it.omega -= kOmegaStep;
      Message("  New omega=%lg\n", it.omega);
    }
    if (it.omega <= kOmegaFloor) {
      Message("  Changed to power method");
      it.power = true;
    }
  }
  it.remaining = Remaining(it.diff, it.prevdiff);
  it.prevdiff = it.diff;
  it.ref.assign(pi, pi + it.n);
  if (it.i % kReportPeriod == 0) Message("  diff=%lg\n", it.diff);
}

void Iterate(Iteration& it, CalmoraVariant variant) {
  do {
    ++it.i;
    if (it.power) {
      it.old.assign(it.pi, it.pi + it.n);
      PowerSweep(it.P, it.old.data(), it.pi);
    } else {
      RelaxationSweep(it.P, it.pi, it.omega);
    }
    if (it.i % kCheckPeriod == 0) Check(it, variant);
  } while (it.i <= kIterationLimit && it.diff > kThreshold);
}

// Iterates until converged or the iteration limit is reached; returns the
// final residual. A small change over 100 sweeps can come from slow mixing:
// the residual and the extrapolated remaining change must be small as well.
// scale turns |πP − π| into |πQ| / (largest exit rate).
double Converge(Iteration& it, CalmoraVariant variant, double scale) {
  for (;;) {
    Iterate(it, variant);
    if (!Normalize(it.pi, it.n)) {
      it.diff = kUnconverged;
      return kUnconverged;
    }
    double residual = SweepResidual(it.P, it.pi) * scale;
    if (it.i > kIterationLimit) return residual;
    if (residual <= kResidualLimit && it.remaining <= kThreshold) return residual;
    // Over-relaxation can settle on a vector that is not stationary (a
    // clamped, diverged iterate changes no more): that is a stall as well.
    if (residual > kResidualLimit && !it.power) {
      Message("  Changed to power method");
      it.power = true;
    }
    it.diff = kUnconverged;
    it.ref.assign(it.pi, it.pi + it.n);  // measure the next change from the normalised vector
  }
}

// The multilevel solver on the columns themselves, with the diagonal entry
// −d[k] in every column while it runs (0 again afterwards). Returns 0 when
// converged, 1 when not, −1 when the chain does not suit the method (a state
// without exits, or a source beyond the last column): Q and pi unchanged then.
int Multilevel(TSparseMatrixBasic<double>& Q, TVectorBasic<double>& pi, std::vector<double>& d, int threads,
               double smallest) {
  const int n = Q.Size();
  if (Q.StoredLines().width > n) return -1;
  for (int k = 0; k < n; ++k)
    if (!(d[k] > 0.0)) return -1;
  for (int k = 0; k < n; ++k) d[k] = -d[k];
  Q.SetDiagonal(d.data(), n);
  Q.ReleaseInsertionAids();
  std::vector<double>().swap(d);
  const ColumnLines lines = Q.StoredLines();
  GeneratorColumns view{n, lines.first, lines.count, lines.index, lines.value, lines.vix, lines.table};
  pi.Size(0);
  pi.Size(n);
  for (int j = 0; j < n; ++j) pi.Data()[j] = 1.0 / n;
  MultilevelSettings settings;
  settings.threads = threads;
  settings.residualLimit = kMultilevelResidual;
  settings.smallest = smallest;
  MultilevelReport report = MultilevelSteadyState(view, settings, pi.Data());
  Restore(Q, 1.0);
  Message("  levels=%d", report.levels);
  Message(" cycles=%d\n", report.cycles);
  Message("  residual=%lg\n", report.residual);
  if (smallest < kCalmoraSmallest) {
    Message("  balance=%lg", report.balance);
    Message(" down to %lg\n", smallest);
  }
  Message(" End of CTMC steady state calculation");
  return report.status == kMultilevelConverged ? 0 : 1;
}

}  // namespace

int CTMCCalmora(TSparseMatrixBasic<double>& Q, TVectorBasic<double>& pi, CalmoraVariant variant, int threads,
                double smallest) {
  Message(" Starting CTMC steady state calculation...");
  if (Q.Type() == 0) {
    Message("Internal error: CTMCCalmora");
    return 1;
  }
  int n = Q.Size();
  std::vector<double> d;
  double dmax = 0.0;
  bool valid = ColumnExitRates(Rates(Q.StoredLines()), d);
  for (int k = 0; valid && k < n; ++k) dmax = std::fmax(dmax, d[k]);
  if (!valid || dmax == 0.0) {
    Message("Invalid generator matrix");
    return 1;
  }
  if (variant == CALMORA_MULTILEVEL) {
    int status = Multilevel(Q, pi, d, threads, smallest);
    if (status >= 0) return status;
    variant = CALMORA_POWER;
  }
  double p = kRateMargin * dmax;
  Iteration it;
  UniformizeLines(Q, d, p, CalmoraDiagonal);
  std::vector<double>().swap(d);
  it.P = Q.StoredLines();
  it.n = n;
  pi.Size(0);
  pi.Size(n);
  it.pi = pi.Data();
  for (int j = 0; j < n; ++j) it.pi[j] = 1.0 / n;
  it.ref.assign(it.pi, it.pi + n);
  it.power = variant == CALMORA_POWER;

  double residual = Converge(it, variant, p / dmax);
  std::vector<double>().swap(it.ref);
  std::vector<double>().swap(it.old);
  Restore(Q, p);
  Message("  residual=%lg\n", residual);
  Message(" End of CTMC steady state calculation");
  return it.diff <= kThreshold && residual <= kResidualLimit && it.remaining <= kThreshold ? 0 : 1;
}

// Strongly connected components of the graph with the edges reversed (those
// of the original graph), found on the column lines themselves: column v
// lists the states that lead to v. A class is closed when no original edge
// leaves it, i.e. when no reversed edge enters it from another class.
int CTMCClosedClasses(TSparseMatrixBasic<double>& Q) {
  const ColumnLines g = Q.StoredLines();
  const int n = g.n;
  auto edge = [&](int v, int k, int& w) {  // k-th reversed edge of v, if it counts
    int p = g.first[v] + k;
    w = g.index[p];
    return w >= 0 && w < n && w != v && g.Value(p) > 0.0;
  };
  // Tarjan's algorithm, iteratively (chains can be long). index[v] is −1
  // before v is reached, its visit number while v is on the stack, and
  // n + its class once the class is complete (which also takes it off the
  // stack): three arrays of n fewer than the textbook form.
  std::vector<int> index(n, -1), low(n, 0), stack;
  auto onStack = [&](int w) { return index[w] >= 0 && index[w] < n; };
  int next = 0, components = 0;
  std::vector<std::pair<int, int>> call;  // state, next edge to follow
  // Both stacks can grow to n (a long chain); reserved whole, they hold
  // memory only as deep as the search goes, without the slack of doubling.
  stack.reserve(n);
  call.reserve(n);
  for (int root = 0; root < n; ++root) {
    if (index[root] >= 0) continue;
    call.push_back({root, 0});
    while (!call.empty()) {
      auto& [v, k] = call.back();
      if (k == 0 && index[v] < 0) {
        index[v] = low[v] = next++;
        stack.push_back(v);
      }
      if (k < g.End(v) - g.first[v]) {
        int w;
        if (edge(v, k++, w)) {
          if (index[w] < 0) {
            call.push_back({w, 0});
          } else if (onStack(w)) {
            low[v] = std::min(low[v], index[w]);
          }
        }
        continue;
      }
      int done = v;
      bool root = low[done] == index[done];
      call.pop_back();
      if (!call.empty()) low[call.back().first] = std::min(low[call.back().first], low[done]);
      if (root) {
        int w;
        do {
          w = stack.back();
          stack.pop_back();
          index[w] = n + components;
        } while (w != done);
        ++components;
      }
    }
  }
  std::vector<int>().swap(low);
  std::vector<char> leaves(components, 0);
  for (int v = 0; v < n; ++v)
    for (int k = 0, w, end = g.End(v) - g.first[v]; k < end; ++k)
      if (edge(v, k, w) && index[w] != index[v]) leaves[index[w] - n] = 1;  // w -> v leaves w's class
  int closed = 0;
  for (int c = 0; c < components; ++c) closed += leaves[c] ? 0 : 1;
  return closed;
}
