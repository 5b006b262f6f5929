/*
 * Computes, for a rate matrix in CSR form, which states absorb, the strongly connected components
 * of the others, and the moments of reward until absorption and the split over absorbing states.
 * AnalyseAbsorption must run first: it fills the AbsorbStructure that AbsorptionMoments,
 * AbsorptionSplit and ClosedClassFrom read. Components are numbered so that every transition
 * leaves a component only for a lower-numbered one or an absorbing state. AbsorptionMoments
 * therefore solves them in ascending order, with the values of every state a component leads to
 * already final. AbsorptionSplit solves the transposed system in descending order. One
 * ComponentSolver is reused: prepare for each component, then solve once per right-hand side.
 */
#include "absorb.h"

#include <algorithm>
#include <cmath>

namespace {

// An edge of the transition graph: an off-diagonal entry with a rate.
inline bool Edge(const CsrMatrix& Q, int s, int e) { return Q.col[e] != s && Q.Value(s, e) != 0.0; }

// Tarjan's strongly connected components of the non-absorbing states,
// without recursion (a chain of 10^6 states would overflow the stack). A
// component is complete only after everything it reaches, so they come out
// successors first.
void Components(const CsrMatrix& Q, AbsorbStructure& st) {
  const int n = Q.n;
  // index is the discovery number (−1 while unvisited) and low the smallest index reachable
  // through the stack; call and pos are the explicit call stack, pos holding the next edge offset
  // of each frame.
  std::vector<int> index(n, -1), low(n, 0), stack, call, pos;
  std::vector<unsigned char> onStack(n, 0);
  int counter = 0;
  st.comp.assign(n, -1);
  // start begins as {0}, so components() is 0 until the first component closes.
  st.start.assign(1, 0);
  st.states.clear();
  auto visit = [&](int v) {
    index[v] = low[v] = counter++;
    stack.push_back(v);
    onStack[v] = 1;
    call.push_back(v);
    pos.push_back(Q.ptr[v]);
  };
  for (int root = 0; root < n; ++root) {
    // Absorbing states get no component, and their comp stays −1.
    if (st.absorbing[root] || index[root] >= 0) continue;
    visit(root);
    while (!call.empty()) {
      const int v = call.back();
      int e = pos.back();
      bool descended = false;
      for (; e < Q.ptr[v + 1]; ++e) {
        const int w = Q.col[e];
        if (!Edge(Q, v, e) || st.absorbing[w]) continue;
        if (index[w] < 0) {
          // Saving the next edge lets this frame resume after w once w's frame has finished.
          pos.back() = e + 1;
          visit(w);
          descended = true;
          break;
        }
        // A visited w still on the stack belongs to an unfinished component, so its index can
        // lower v's low.
        if (onStack[w]) low[v] = std::min(low[v], index[w]);
      }
      if (descended) continue;
      call.pop_back();
      pos.pop_back();
      // The step a recursive call would do on return: the parent inherits the child's low.
      if (!call.empty()) low[call.back()] = std::min(low[call.back()], low[v]);
      // v roots a component only when low equals index; otherwise its states stay on the stack for
      // an ancestor.
      if (low[v] != index[v]) continue;
      // Numbers follow completion order, so an edge out of component c leads to a smaller number.
      const int c = st.components();
      int w;
      do {
        w = stack.back();
        stack.pop_back();
        onStack[w] = 0;
        st.comp[w] = c;
        st.states.push_back(w);
      } while (w != v);
      // For example, if states 3 and 5 close the first component, states becomes {5, 3} and start
      // {0, 2}.
      st.start.push_back(static_cast<int>(st.states.size()));
    }
  }
}

// x on one component: d_s·x_s = rhs_s + Σ_{j≠s} A(s,j)·x_j, with d_s = −A(s,s)
// and the x of the other states as they are.
class ComponentSolver {
 public:
  // local_ maps a state to its position in the current component; between uses every entry is −1,
  // and each use sets and then resets it.
  ComponentSolver(const CsrMatrix& A, const std::vector<int>& comp)
      : A_(A), comp_(comp), local_(A.n, -1) {}

  // Large components get the sparse ILU(0) form, one-state components need nothing, and the rest
  // get a dense LU of M, with M(a,a) = d_s and M(a,b) = −A(s,b).
  void prepare(const int* states, int size, int component) {
    states_ = states, size_ = size, this_ = component;
    if (size_ > kAbsorbDenseLimit) BuildIlu();
    if (size_ == 1 || size_ > kAbsorbDenseLimit) return;
    for (int a = 0; a < size_; ++a) local_[states_[a]] = a;
    lu_.assign(static_cast<size_t>(size_) * size_, 0.0);
    for (int a = 0; a < size_; ++a) {
      const int s = states_[a];
      lu_[Idx(a, a)] = Diagonal(s);
      for (int e = A_.ptr[s]; e < A_.ptr[s + 1]; ++e) {
        const int b = local_[A_.col[e]];
        // Only the component's own off-diagonal entries enter M; couplings to other states move to
        // the right-hand side in solve.
        if (b >= 0 && b != a) lu_[Idx(a, b)] -= A_.Value(s, e);
      }
    }
    // Restores local_ to all −1 for the next component.
    for (int a = 0; a < size_; ++a) local_[states_[a]] = -1;
    Factor();
  }

  // rhs per position of the component; false when an iteration did not settle.
  bool solve(const double* rhs, double* x, long long* sweeps) {
    // A single state is solved directly. Example: d_s = 3, rhs 0 and one rate 3 to a state whose x
    // is 1 give x_s = (0 + 3·1)/3 = 1.
    if (size_ == 1) {
      const int s = states_[0];
      double sum = rhs[0];
      for (int e = A_.ptr[s]; e < A_.ptr[s + 1]; ++e)
        if (A_.col[e] != s) sum += A_.Value(s, e) * x[A_.col[e]];
      x[s] = sum / Diagonal(s);
      return true;
    }
    if (size_ <= kAbsorbDenseLimit) {
      for (int a = 0; a < size_; ++a) local_[states_[a]] = a;
      b_.assign(size_, 0.0);
      for (int a = 0; a < size_; ++a) {
        const int s = states_[a];
        double sum = rhs[a];
        for (int e = A_.ptr[s]; e < A_.ptr[s + 1]; ++e)
          if (local_[A_.col[e]] < 0) sum += A_.Value(s, e) * x[A_.col[e]];
        b_[a] = sum;
      }
      for (int a = 0; a < size_; ++a) local_[states_[a]] = -1;
      Substitute();
      // Results go back to global indices; x of other states is untouched.
      for (int a = 0; a < size_; ++a) x[states_[a]] = b_[a];
      return true;
    }
    // BiCgStab starts from zero, so the old x of this component is not used.
    return BiCgStab(rhs, x, sweeps);
  }

 private:
  size_t Idx(int a, int b) const { return static_cast<size_t>(a) * size_ + b; }
  double Diagonal(int s) const { return -A_.Diagonal(s); }

  // LU with partial pivoting; the matrix is a non-singular M-matrix, so the
  // pivoting only guards against rounding.
  void Factor() {
    // perm_[k] records which original row sits in row k after the swaps; Substitute applies it to
    // b_.
    perm_.resize(size_);
    for (int a = 0; a < size_; ++a) perm_[a] = a;
    for (int k = 0; k < size_; ++k) {
      int p = k;
      for (int i = k + 1; i < size_; ++i)
        if (std::fabs(lu_[Idx(i, k)]) > std::fabs(lu_[Idx(p, k)])) p = i;
      if (p != k) {
        for (int j = 0; j < size_; ++j) std::swap(lu_[Idx(k, j)], lu_[Idx(p, j)]);
        std::swap(perm_[k], perm_[p]);
      }
      const double pivot = lu_[Idx(k, k)];
      for (int i = k + 1; i < size_; ++i) {
        // The multiplier is kept below the diagonal as L, with an implied unit diagonal; U stays
        // on and above it.
        const double f = lu_[Idx(i, k)] /= pivot;
        // A zero multiplier leaves row i unchanged, which spares work on sparse components.
        if (f == 0.0) continue;
        for (int j = k + 1; j < size_; ++j) lu_[Idx(i, j)] -= f * lu_[Idx(k, j)];
      }
    }
  }

  void Substitute() {
    std::vector<double> y(size_);
    for (int i = 0; i < size_; ++i) {
      // Forward substitution with the rows permuted as in Factor.
      double sum = b_[perm_[i]];
      for (int j = 0; j < i; ++j) sum -= lu_[Idx(i, j)] * y[j];
      y[i] = sum;
    }
    // Back substitution in place: the y[j] with j > i are already final when row i uses them.
    for (int i = size_ - 1; i >= 0; --i) {
      double sum = y[i];
      for (int j = i + 1; j < size_; ++j) sum -= lu_[Idx(i, j)] * y[j];
      y[i] = sum / lu_[Idx(i, i)];
    }
    b_.swap(y);
  }

  // The component's matrix on local indices, rows sorted, with its ILU(0)
  // factors in place: L below the diagonal (unit diagonal), U on and above.
  void BuildIlu() {
    for (int a = 0; a < size_; ++a) local_[states_[a]] = a;
    mptr_.assign(size_ + 1, 0);
    mcol_.clear(), mval_.clear(), mdiag_.assign(size_, -1);
    std::vector<std::pair<int, double>> row;
    for (int a = 0; a < size_; ++a) {
      const int s = states_[a];
      row.clear();
      // The diagonal is always pushed, so mdiag_ is set for every row.
      row.push_back({a, Diagonal(s)});
      for (int e = A_.ptr[s]; e < A_.ptr[s + 1]; ++e) {
        const int b = local_[A_.col[e]];
        // Zero rates are dropped, so the pattern holds only real transitions.
        if (b >= 0 && b != a && A_.Value(s, e) != 0.0) row.push_back({b, -A_.Value(s, e)});
      }
      // Sorting by column puts the L entries before mdiag_ and the U entries after it.
      std::sort(row.begin(), row.end());
      for (const auto& [b, v] : row) {
        if (b == a) mdiag_[a] = static_cast<int>(mcol_.size());
        mcol_.push_back(b), mval_.push_back(v);
      }
      mptr_[a + 1] = static_cast<int>(mcol_.size());
    }
    for (int a = 0; a < size_; ++a) local_[states_[a]] = -1;
    // mval_ keeps M unfactored for MulLocal; ilu_ is factored in place.
    ilu_ = mval_;
    std::vector<int> where(size_, -1);
    for (int i = 0; i < size_; ++i) {
      // where maps a column to its position in row i; updates go only to positions already in row
      // i, so there is no fill.
      for (int e = mptr_[i]; e < mptr_[i + 1]; ++e) where[mcol_[e]] = e;
      for (int e = mptr_[i]; e < mdiag_[i]; ++e) {
        const int k = mcol_[e];
        // Row k < i is already factored, since rows are done in order; l is L(i,k).
        const double l = ilu_[e] /= ilu_[mdiag_[k]];
        for (int f = mdiag_[k] + 1; f < mptr_[k + 1]; ++f)
          if (where[mcol_[f]] >= 0) ilu_[where[mcol_[f]]] -= l * ilu_[f];
      }
      for (int e = mptr_[i]; e < mptr_[i + 1]; ++e) where[mcol_[e]] = -1;
    }
  }

  // y = M·x on local indices, with the unfactored values.
  void MulLocal(const std::vector<double>& x, std::vector<double>& y) const {
    for (int a = 0; a < size_; ++a) {
      double sum = 0.0;
      for (int e = mptr_[a]; e < mptr_[a + 1]; ++e) sum += mval_[e] * x[mcol_[e]];
      y[a] = sum;
    }
  }

  // y = (LU)⁻¹·x
  void Precondition(const std::vector<double>& x, std::vector<double>& y) const {
    // Forward substitution with the unit-diagonal L.
    for (int a = 0; a < size_; ++a) {
      double sum = x[a];
      for (int e = mptr_[a]; e < mdiag_[a]; ++e) sum -= ilu_[e] * y[mcol_[e]];
      y[a] = sum;
    }
    // Back substitution with U.
    for (int a = size_ - 1; a >= 0; --a) {
      double sum = y[a];
      for (int e = mdiag_[a] + 1; e < mptr_[a + 1]; ++e) sum -= ilu_[e] * y[mcol_[e]];
      y[a] = sum / ilu_[mdiag_[a]];
    }
  }

  static double Dot(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0.0;
    for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
  }

  // BiCGStab preconditioned with ILU(0), until the residual is a relative
  // 1e-14 of the right-hand side; a residual that stagnates is accepted
  // below 1e-10 of it. A breakdown restarts from the current iterate.
  bool BiCgStab(const double* rhs, double* x, long long* iterations) {
    const int n = size_;
    std::vector<double> b(n), xl(n, 0.0), r(n), rh(n), p(n, 0.0), v(n, 0.0), y(n), s(n), z(n), t(n);
    // Couplings to states of other components are folded into b through comp_, so their x must
    // already be final.
    for (int a = 0; a < n; ++a) {
      const int st = states_[a];
      double sum = rhs[a];
      for (int e = A_.ptr[st]; e < A_.ptr[st + 1]; ++e) {
        const int j = A_.col[e];
        if (j != st && comp_[j] != this_) sum += A_.Value(st, e) * x[j];
      }
      b[a] = sum;
    }
    const double bnorm = std::sqrt(Dot(b, b));
    // A zero right-hand side gives x = 0 without iterating.
    if (bnorm == 0.0) {
      for (int a = 0; a < n; ++a) x[states_[a]] = 0.0;
      return true;
    }
    const int kMaxIterations = 20000;
    r = b;
    double rnorm = bnorm, best = bnorm, mark = bnorm;
    // The iterate with the lowest true residual is kept and returned, not the last one.
    std::vector<double> xBest = xl;
    int sinceMark = 0;
    bool restart = true;
    double rho = 1.0, alpha = 1.0, omega = 1.0;
    // Rounding bounds the attainable residual by the conditioning: the
    // iteration also ends when 1000 steps do not halve the best one (on a
    // large grid the residual can stay flat for hundreds of steps before it
    // falls).
    for (int it = 0; it < kMaxIterations && best > 1e-14 * bnorm && sinceMark < 1000; ++it) {
      ++*iterations;
      if (restart) {
        // A restart takes the current residual as the shadow residual and clears the search
        // directions.
        rh = r, std::fill(p.begin(), p.end(), 0.0), std::fill(v.begin(), v.end(), 0.0);
        rho = alpha = omega = 1.0;
        restart = false;
      }
      const double rhoNew = Dot(rh, r);
      // A restart still counts as an iteration, so the 20000 cap also ends repeated breakdowns.
      if (rhoNew == 0.0 || !std::isfinite(rhoNew)) {
        restart = true;
        continue;
      }
      // After a restart rho, alpha and omega are 1 and p, v are 0, so p becomes r.
      const double beta = (rhoNew / rho) * (alpha / omega);
      rho = rhoNew;
      for (int a = 0; a < n; ++a) p[a] = r[a] + beta * (p[a] - omega * v[a]);
      // Right preconditioning: y = (LU)⁻¹p and v = M·y, and xl advances by y and z.
      Precondition(p, y);
      MulLocal(y, v);
      const double rv = Dot(rh, v);
      if (rv == 0.0) {
        restart = true;
        continue;
      }
      alpha = rho / rv;
      for (int a = 0; a < n; ++a) s[a] = r[a] - alpha * v[a];
      Precondition(s, z);
      MulLocal(z, t);
      const double tt = Dot(t, t);
      omega = tt > 0.0 ? Dot(t, s) / tt : 0.0;
      for (int a = 0; a < n; ++a) xl[a] += alpha * y[a] + omega * z[a];
      if (omega == 0.0) {
        // s is the residual already (or the step stalls): start over from here.
        restart = true;
      }
      // The true residual, so that the recurrence cannot drift from it.
      MulLocal(xl, r);
      for (int a = 0; a < n; ++a) r[a] = b[a] - r[a];
      rnorm = std::sqrt(Dot(r, r));
      // A non-finite residual gives up at once and leaves x unwritten.
      if (!std::isfinite(rnorm)) return false;
      ++sinceMark;
      if (rnorm < best) best = rnorm, xBest = xl;
      if (best < 0.5 * mark) mark = best, sinceMark = 0;
    }
    // The best iterate goes to global indices even when it fails the final test.
    for (int a = 0; a < n; ++a) x[states_[a]] = xBest[a];
    return best <= 1e-10 * bnorm;
  }

  const CsrMatrix& A_;
  const std::vector<int>& comp_;
  std::vector<int> local_;
  const int* states_ = nullptr;
  int size_ = 0, this_ = -1;
  std::vector<int> mptr_, mcol_, mdiag_;
  std::vector<double> mval_, ilu_;
  std::vector<double> lu_, b_;
  std::vector<int> perm_;
};

}  // namespace

// Absorbing states are the target states and those without an off-diagonal nonzero rate; target
// states stay absorbing even when they have exits.
void AnalyseAbsorption(const CsrMatrix& Q, const unsigned char* target, AbsorbStructure& st) {
  const int n = Q.n;
  st.n = n;
  st.absorbing.assign(n, 1);
  for (int s = 0; s < n; ++s) {
    if (target && target[s]) continue;
    for (int e = Q.ptr[s]; e < Q.ptr[s + 1]; ++e)
      if (Edge(Q, s, e)) st.absorbing[s] = 0;
  }
  Components(Q, st);
  const int C = st.components();
  // Every component starts doomed and closed; a transition to an absorbing state clears both, and
  // one to another component clears closed.
  st.doomed.assign(C, 1);
  st.uncertain.assign(C, 0);
  st.closed.assign(C, 1);
  for (int c = 0; c < C; ++c) {
    for (int p = st.start[c]; p < st.start[c + 1]; ++p) {
      const int s = st.states[p];
      for (int e = Q.ptr[s]; e < Q.ptr[s + 1]; ++e) {
        if (!Edge(Q, s, e)) continue;
        const int w = Q.col[e];
        if (st.absorbing[w]) {
          st.doomed[c] = 0, st.closed[c] = 0;
          continue;
        }
        // d < c here, so d's flags are already final when c inherits them.
        const int d = st.comp[w];
        if (d == c) continue;
        st.closed[c] = 0;
        if (!st.doomed[d]) st.doomed[c] = 0;
        if (st.uncertain[d]) st.uncertain[c] = 1;
      }
    }
    // Example: if A leads to B, and B has no exits from its component, B is doomed and uncertain,
    // and A becomes uncertain too.
    if (st.doomed[c]) st.uncertain[c] = 1;
  }
}

// Breadth-first search from every state with nonzero P0; absorbing states are not expanded.
int ClosedClassFrom(const CsrMatrix& Q, const AbsorbStructure& st, const double* P0) {
  std::vector<unsigned char> seen(Q.n, 0);
  std::vector<int> queue;
  for (int s = 0; s < Q.n; ++s)
    if (P0[s] != 0.0) seen[s] = 1, queue.push_back(s);
  for (size_t h = 0; h < queue.size(); ++h) {
    const int s = queue[h];
    if (st.absorbing[s]) continue;
    const int c = st.comp[s];
    if (st.doomed[c] && st.closed[c]) return s;
    for (int e = Q.ptr[s]; e < Q.ptr[s + 1]; ++e)
      if (Edge(Q, s, e) && !seen[Q.col[e]]) seen[Q.col[e]] = 1, queue.push_back(Q.col[e]);
  }
  return -1;
}

AbsorbReport AbsorptionMoments(const CsrMatrix& Q, const AbsorbStructure& st, const double* R,
                               int nmoms, std::vector<std::vector<double>>& m) {
  AbsorbReport report;
  const int n = Q.n;
  // Absorbing states keep 0 for every order above 0, since they add no reward.
  m.assign(nmoms + 1, std::vector<double>(n, 0.0));
  for (int s = 0; s < n; ++s)
    if (st.absorbing[s]) m[0][s] = 1.0;
  // With A = Q, d_s = −Q(s,s), and solve gives −Q_TT·m_k = rhs on each component.
  ComponentSolver solver(Q, st.comp);
  std::vector<double> rhs;
  for (int c = 0; c < st.components(); ++c) {
    const int size = st.start[c + 1] - st.start[c];
    // largest counts doomed components too.
    report.largest = std::max(report.largest, size);
    if (st.doomed[c]) continue;  // never absorbed: every order is 0
    const int* states = st.states.data() + st.start[c];
    solver.prepare(states, size, c);
    rhs.assign(size, 0.0);
    // Where absorption is certain, order 0 is exactly 1 and needs no solve.
    const bool certain = !st.uncertain[c];
    if (certain)
      for (int a = 0; a < size; ++a) m[0][states[a]] = 1.0;
    for (int k = certain ? 1 : 0; k <= nmoms; ++k) {
      // rhs = k·R_s·m_{k−1,s}, 0 for k = 0. Example: one state exiting at rate 2 to an absorbing
      // state, R = 3: m0 = 1, m1 = 3/2 = 1.5, m2 = 2·3·1.5/2 = 4.5.
      for (int a = 0; a < size && k > 0; ++a) rhs[a] = k * R[states[a]] * m[k - 1][states[a]];
      // Only the first failing component is reported; the later ones are still solved.
      if (!solver.solve(rhs.data(), m[k].data(), &report.sweeps) && report.status == kAbsorbOk) {
        report.status = kAbsorbNoConvergence;
        report.failedState = states[0];
      }
    }
  }
  return report;
}

AbsorbReport AbsorptionSplit(const CsrMatrix& Q, const AbsorbStructure& st, const double* P0,
                             std::vector<double>& split) {
  AbsorbReport report;
  const int n = Q.n;
  CsrMatrix T;
  // With A = Qᵀ, d_s·τ_s = P0_s + Σ Q(j,s)·τ_j, the inflow from states that lead into s.
  CsrTranspose(Q, T);
  std::vector<double> tau(n, 0.0), rhs;
  ComponentSolver solver(T, st.comp);
  // In Qᵀ edges point to higher-numbered components, so descending order solves them first.
  for (int c = st.components() - 1; c >= 0; --c) {
    // Their τ stays 0; they reach no absorbing state, so they add nothing to the split.
    if (st.doomed[c]) continue;  // its states reach no absorbing state
    const int size = st.start[c + 1] - st.start[c];
    const int* states = st.states.data() + st.start[c];
    rhs.assign(size, 0.0);
    for (int a = 0; a < size; ++a) rhs[a] = P0[states[a]];
    solver.prepare(states, size, c);
    if (!solver.solve(rhs.data(), tau.data(), &report.sweeps) && report.status == kAbsorbOk) {
      report.status = kAbsorbNoConvergence;
      report.failedState = states[0];
    }
  }
  split.assign(n, 0.0);
  for (int s = 0; s < n; ++s) {
    if (st.absorbing[s]) {
      // Start mass already in an absorbing state ends there.
      split[s] += P0[s];
      continue;
    }
    if (tau[s] == 0.0) continue;
    for (int e = Q.ptr[s]; e < Q.ptr[s + 1]; ++e)
      if (Edge(Q, s, e) && st.absorbing[Q.col[e]]) split[Q.col[e]] += tau[s] * Q.Value(s, e);
  }
  return report;
}
