#include "ctmccalmora.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "flatmatrix.h"
#include "sweeps.h"
#include "console.h"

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

struct Iteration {
  FlatMatrix P;             // uniformized matrix by columns (index = source)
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

// Checks the entries and sums the exit rates; false on an invalid generator.
bool ExitRates(TSparseMatrixBasic<double>& Q, std::vector<double>& d) {
  int n = Q.Size();
  d.assign(n, 0.0);
  for (int col = 0; col < n; ++col) {
    for (int k = 0, count = Q.ColSize(col); k < count; ++k) {
      int row;
      double v = Q.GetCol(row, col, k);
      // NaN and infinite rates are invalid as well.
      if ((row == col && v != 0.0) || !(v >= 0.0 && std::isfinite(v))) return false;
      if (row < n) d[row] += v;
    }
  }
  return true;
}

// Gives every state a stored diagonal entry and builds P = I + Q/p by columns.
void Uniformize(TSparseMatrixBasic<double>& Q, const std::vector<double>& d, double p, FlatMatrix& P) {
  int n = Q.Size();
  for (int k = 0; k < n; ++k) Q(k, k) = 0.0;
  FlattenColumns(Q, P);
  for (int col = 0; col < n; ++col)
    for (int k = P.start[col]; k < P.start[col + 1]; ++k)
      P.value[k] = P.index[k] == col ? 1.0 - d[col] / p : P.value[k] / p;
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

// max_j |(πP)_j − π_j| = max_j |(πQ)_j| / p.
double Residual(const Iteration& it) {
  const FlatMatrix& P = it.P;
  double worst = 0.0;
  for (int j = 0; j < it.n; ++j) {
    double s = 0.0;
    for (int k = P.start[j]; k < P.start[j + 1]; ++k) s += P.value[k] * it.pi[P.index[k]];
    worst = std::fmax(worst, std::fabs(s - it.pi[j]));
  }
  return worst;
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
    double residual = Residual(it) * scale;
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

}  // namespace

int CTMCCalmora(TSparseMatrixBasic<double>& Q, TVectorBasic<double>& pi, CalmoraVariant variant) {
  Message(" Starting CTMC steady state calculation...");
  if (Q.Type() == 0) {
    Message("Internal error: CTMCCalmora");
    return 1;
  }
  int n = Q.Size();
  std::vector<double> d;
  double dmax = 0.0;
  bool valid = ExitRates(Q, d);
  for (int k = 0; valid && k < n; ++k) dmax = std::fmax(dmax, d[k]);
  if (!valid || dmax == 0.0) {
    Message("Invalid generator matrix");
    return 1;
  }
  double p = kRateMargin * dmax;
  Iteration it;
  Uniformize(Q, d, p, it.P);
  std::vector<double>().swap(d);
  it.n = n;
  pi.Size(0);
  pi.Size(n);
  it.pi = pi.Data();
  for (int j = 0; j < n; ++j) it.pi[j] = 1.0 / n;
  it.ref.assign(it.pi, it.pi + n);
  it.power = variant == CALMORA_POWER;

  double residual = Converge(it, variant, p / dmax);
  Message("  residual=%lg\n", residual);
  Message(" End of CTMC steady state calculation");
  return it.diff <= kThreshold && residual <= kResidualLimit && it.remaining <= kThreshold ? 0 : 1;
}

int CTMCClosedClasses(TSparseMatrixBasic<double>& Q) {
  int n = Q.Size();
  std::vector<std::vector<int>> out(n);
  for (int to = 0; to < n; ++to)
    for (int k = 0, count = Q.ColSize(to); k < count; ++k) {
      int from = -1;
      double rate = Q.GetCol(from, to, k);
      if (from >= 0 && from < n && from != to && rate > 0.0) out[from].push_back(to);
    }
  // Tarjan's strongly connected components, iteratively (chains can be long).
  std::vector<int> index(n, -1), low(n, 0), component(n, -1), stack;
  std::vector<char> onStack(n, 0);
  int next = 0, components = 0;
  std::vector<std::pair<int, size_t>> call;
  for (int root = 0; root < n; ++root) {
    if (index[root] >= 0) continue;
    call.push_back({root, 0});
    while (!call.empty()) {
      auto& [v, edge] = call.back();
      if (edge == 0) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        onStack[v] = 1;
      }
      if (edge < out[v].size()) {
        int w = out[v][edge++];
        if (index[w] < 0) {
          call.push_back({w, 0});
        } else if (onStack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      int done = v;
      if (low[done] == index[done]) {
        int w;
        do {
          w = stack.back();
          stack.pop_back();
          onStack[w] = 0;
          component[w] = components;
        } while (w != done);
        ++components;
      }
      call.pop_back();
      if (!call.empty()) low[call.back().first] = std::min(low[call.back().first], low[done]);
    }
  }
  std::vector<char> leaves(components, 0);
  for (int v = 0; v < n; ++v)
    for (int w : out[v])
      if (component[w] != component[v]) leaves[component[v]] = 1;
  int closed = 0;
  for (int c = 0; c < components; ++c) closed += leaves[c] ? 0 : 1;
  return closed;
}
