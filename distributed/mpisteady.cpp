#include "mpisteady.h"

#include <cmath>
#include <ctime>
#include <vector>

#include "steadystate.h"
#include "threads.h"

namespace {

const double kRateMargin = 1.02;  // keeps a self-loop in every state: P is aperiodic
const double kThreshold = 1e-5;   // relative change still to come
const double kRoundingLevel = 1e-10;
const double kSignificance = 1e-9;
const int kCheckPeriod = 100;
const int kReportPeriod = 1000;
const int kIterationLimit = 1500000;
const double kBalanced = 1e-12;        // states below this are not held to the relative balance
const double kRelativeBalance = 1e-9;  // |(πQ)_j| ≤ this · π_j · (exit rate of j) after refinement
const int kRefinements = 20;
const double kProgressFactor = 0.9;    // a balance that falls less than this per step…
const int kStalledSteps = 3;           // …this many times in a row has settled

// π = |x| / Σ|x|; false when the sum is 0.
PetscErrorCode Normalize(Vec x, bool* ok) {
  PetscCall(VecAbs(x));
  PetscScalar sum;
  PetscCall(VecSum(x, &sum));
  *ok = sum > 0.0 && std::isfinite(sum);
  if (*ok) PetscCall(VecScale(x, 1.0 / sum));
  return 0;
}

// max_j |(Qᵀπ)_j| / dmax.
PetscErrorCode Residual(Mat At, Vec pi, Vec work, double dmax, double* r) {
  PetscCall(MatMult(At, pi, work));
  PetscReal top;
  PetscCall(VecNorm(work, NORM_INFINITY, &top));
  *r = std::isfinite(top) ? top / dmax : HUGE_VAL;
  return 0;
}

// Largest relative change of the significant components.
PetscErrorCode Change(Vec ref, Vec pi, double* diff) {
  const PetscScalar *r, *x;
  PetscInt n;
  PetscCall(VecGetLocalSize(pi, &n));
  PetscCall(VecGetArrayRead(ref, &r));
  PetscCall(VecGetArrayRead(pi, &x));
  double mine = -1.0;
  for (PetscInt j = 0; j < n; ++j)
    if (std::fabs(x[j]) > kSignificance) mine = std::fmax(mine, std::fabs((r[j] - x[j]) / x[j]));
  PetscCall(VecRestoreArrayRead(ref, &r));
  PetscCall(VecRestoreArrayRead(pi, &x));
  PetscCallMPI(MPI_Allreduce(&mine, diff, 1, MPI_DOUBLE, MPI_MAX, PetscObjectComm(reinterpret_cast<PetscObject>(pi))));
  return 0;
}

// The change still to come when the change per check shrinks by c = diff/prev.
double Remaining(double diff, double prev) {
  if (diff <= kRoundingLevel) return diff;
  if (diff < 0.0 || prev <= 0.0 || diff >= prev) return HUGE_VAL;
  double c = diff / prev;
  return diff * c / (1.0 - c);
}

// π ← π + (Qᵀπ)/p from the given π until the residual and the remaining change are small.
PetscErrorCode PowerMethod(Mat At, Vec pi, double dmax, double limit, SteadyProgress progress,
                           SteadyReport* report) {
  const double p = kRateMargin * dmax;
  Vec y, ref;
  PetscCall(VecDuplicate(pi, &y));
  PetscCall(VecDuplicate(pi, &ref));
  PetscCall(VecCopy(pi, ref));
  double prev = -1.0, residual = HUGE_VAL;
  bool ok = true;
  int i = 0;
  while (i < kIterationLimit) {
    ++i;
    PetscCall(MatMult(At, pi, y));
    PetscCall(VecAXPY(pi, 1.0 / p, y));
    if (i % kCheckPeriod != 0) continue;
    double diff;
    PetscCall(Change(ref, pi, &diff));
    if (i % kReportPeriod == 0 && progress) progress(i, diff);
    double remaining = Remaining(diff, prev);
    prev = diff;
    PetscCall(VecCopy(pi, ref));
    if (remaining > kThreshold) continue;
    PetscCall(Normalize(pi, &ok));
    if (!ok) break;
    PetscCall(Residual(At, pi, y, dmax, &residual));
    if (residual <= limit) break;
  }
  PetscCall(Normalize(pi, &ok));
  if (ok) PetscCall(Residual(At, pi, y, dmax, &residual));
  report->powerIterations = i;
  report->residual = ok ? residual : HUGE_VAL;
  report->status = ok && residual <= limit ? kSteadyConverged : kSteadyNotConverged;
  PetscCall(VecDestroy(&y));
  PetscCall(VecDestroy(&ref));
  return 0;
}

// The largest relative balance max_j |(Qᵀx)_j| / (x_j · exit rate of j) over
// the states j ≠ k with π_j = x_j / Σx ≥ kBalanced; w gets Ax, which is Qᵀx
// but in row k. State k needs no test of its own: the balances of all
// states sum to 0.
PetscErrorCode RelativeBalance(Mat A, Vec x, Vec w, PetscInt k, double* worst) {
  MPI_Comm comm = PetscObjectComm(reinterpret_cast<PetscObject>(A));
  PetscCall(MatMult(A, x, w));
  PetscScalar total;
  PetscCall(VecSum(x, &total));
  PetscInt lo, hi;
  PetscCall(MatGetOwnershipRange(A, &lo, &hi));
  const PetscScalar* xv;
  const PetscScalar* wv;
  PetscCall(VecGetArrayRead(x, &xv));
  PetscCall(VecGetArrayRead(w, &wv));
  double mine = 0.0;
  for (PetscInt i = lo; i < hi; ++i) {
    if (i == k) continue;
    const PetscScalar* rowValues;
    const PetscInt* rowCols;
    PetscInt count;
    PetscCall(MatGetRow(A, i, &count, &rowCols, &rowValues));
    double exit = 0.0;
    for (PetscInt p = 0; p < count; ++p)
      if (rowCols[p] == i) exit = -rowValues[p];
    PetscCall(MatRestoreRow(A, i, &count, &rowCols, &rowValues));
    const double x = xv[i - lo];
    if (x / total >= kBalanced && exit > 0.0) mine = std::fmax(mine, std::fabs(wv[i - lo]) / (x * exit));
  }
  PetscCall(VecRestoreArrayRead(x, &xv));
  PetscCall(VecRestoreArrayRead(w, &wv));
  PetscCallMPI(MPI_Allreduce(&mine, worst, 1, MPI_DOUBLE, MPI_MAX, comm));
  return 0;
}

// Iterative refinement of Ax = b with the Krylov solver and its
// preconditioner as they are: x += A⁻¹(b − Ax) until every state that holds
// at least kBalanced is balanced to kRelativeBalance of its own flow, or
// until that stops improving. The residual alone says little about the
// error of π where the chain is badly conditioned.
PetscErrorCode Refine(KSP ksp, Mat A, PetscInt k, Vec b, Vec x, SteadyReport* report) {
  Vec w, d;
  PetscCall(VecDuplicate(x, &w));
  PetscCall(VecDuplicate(x, &d));
  PetscCall(KSPSetInitialGuessNonzero(ksp, PETSC_FALSE));
  double worst, best = HUGE_VAL;
  int stalled = 0;
  for (int step = 0;; ++step) {
    PetscCall(RelativeBalance(A, x, w, k, &worst));
    report->balance = worst;
    if (!std::isfinite(worst) || worst <= kRelativeBalance || step == kRefinements) break;
    stalled = worst < kProgressFactor * best ? 0 : stalled + 1;
    best = std::fmin(best, worst);
    if (stalled >= kStalledSteps) break;
    PetscCall(VecAYPX(w, -1.0, b));  // w = b − Ax
    PetscCall(KSPSolve(ksp, w, d));
    PetscInt its;
    PetscCall(KSPGetIterationNumber(ksp, &its));
    report->kspIterations += static_cast<int>(its);
    PetscCall(VecAXPY(x, 1.0, d));
    report->refinements = step + 1;
  }
  PetscCall(VecDestroy(&w));
  PetscCall(VecDestroy(&d));
  return 0;
}

// Solves Aᵀ with row k replaced by x_k = 1, then puts row k back.
PetscErrorCode KrylovSolve(Mat At, PetscInt k, Vec pi, SteadyReport* report) {
  MPI_Comm comm = PetscObjectComm(reinterpret_cast<PetscObject>(At));
  PetscInt lo, hi;
  PetscCall(MatGetOwnershipRange(At, &lo, &hi));
  const bool mine = k >= lo && k < hi;
  std::vector<PetscInt> cols;
  std::vector<PetscScalar> vals;
  if (mine) {
    PetscInt count;
    const PetscInt* c;
    const PetscScalar* v;
    PetscCall(MatGetRow(At, k, &count, &c, &v));
    cols.assign(c, c + count);
    vals.assign(v, v + count);
    PetscCall(MatRestoreRow(At, k, &count, &c, &v));
  }
  PetscCall(MatSetOption(At, MAT_KEEP_NONZERO_PATTERN, PETSC_TRUE));
  PetscCall(MatZeroRows(At, mine ? 1 : 0, &k, 1.0, nullptr, nullptr));
  Vec b;
  PetscCall(VecDuplicate(pi, &b));
  PetscCall(VecSet(b, 0.0));
  if (mine) PetscCall(VecSetValue(b, k, 1.0, INSERT_VALUES));
  PetscCall(VecAssemblyBegin(b));
  PetscCall(VecAssemblyEnd(b));
  // Initial guess: the uniform distribution scaled to x_k = 1.
  PetscCall(VecSet(pi, 1.0));

  KSP ksp;
  PetscCall(KSPCreate(comm, &ksp));
  PetscCall(KSPSetOperators(ksp, At, At));
  // BiCGStab keeps 7 vectors (GMRES(m) keeps m+1), and algebraic multigrid
  // keeps the iteration count nearly flat as the chain grows, where ILU's grows.
  PetscCall(KSPSetType(ksp, KSPBCGS));
  PC pc;
  PetscCall(KSPGetPC(ksp, &pc));
#if defined(PETSC_HAVE_HYPRE)
  PetscCall(PCSetType(pc, PCHYPRE));
  PetscCall(PCHYPRESetType(pc, "boomeramg"));
  // Cheaper coarse levels than BoomerAMG's defaults: on the 10^6-state tandem
  // queue 52 instead of 82 iterations, 0.6 of the time. Options given by the user win.
  const char* const defaults[][2] = {{"-pc_hypre_boomeramg_coarsen_type", "HMIS"},
                                     {"-pc_hypre_boomeramg_interp_type", "ext+i"},
                                     {"-pc_hypre_boomeramg_P_max", "4"}};
  PetscBool otherPc;
  PetscCall(PetscOptionsHasName(nullptr, nullptr, "-pc_type", &otherPc));
  for (const auto& d : defaults) {
    PetscBool given;
    PetscCall(PetscOptionsHasName(nullptr, nullptr, d[0], &given));
    if (!given && !otherPc) PetscCall(PetscOptionsSetValue(nullptr, d[0], d[1]));
  }
#else
  PetscCall(PCSetType(pc, PCBJACOBI));
#endif
  PetscCall(KSPSetTolerances(ksp, 1e-12, 1e-50, 1e10, 10000));
  PetscCall(KSPSetInitialGuessNonzero(ksp, PETSC_TRUE));
  PetscCall(KSPSetFromOptions(ksp));
  PetscCall(KSPSolve(ksp, b, pi));
  PetscCall(KSPGetIterationNumber(ksp, &report->kspIterations));
  PetscCall(KSPGetConvergedReason(ksp, &report->kspReason));
  PetscCall(Refine(ksp, At, k, b, pi, report));
  PetscCall(KSPDestroy(&ksp));
  PetscCall(VecDestroy(&b));

  if (mine)
    PetscCall(MatSetValues(At, 1, &k, static_cast<PetscInt>(cols.size()), cols.data(), vals.data(), INSERT_VALUES));
  PetscCall(MatAssemblyBegin(At, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(At, MAT_FINAL_ASSEMBLY));
  return 0;
}

// Calmora's multilevel solver on the columns of Q from the uniform start;
// false when the chain does not suit it (π uniform then).
bool RunMultilevel(const GeneratorColumns& columns, double* x, SteadyReport* report) {
  for (int i = 0; i < columns.n; ++i) x[i] = 1.0 / columns.n;
  // This runs on one rank alone: its threads take the cores the rank may
  // use (one where mpirun binds it to a core); π does not depend on them.
  MultilevelSettings settings;
  settings.threads = ThreadCount();
  MultilevelReport r = MultilevelSteadyState(columns, settings, x);
  if (r.status == kMultilevelUnsuitable) return false;
  report->levels = r.levels;
  report->cycles = r.cycles;
  report->residual = r.residual;
  report->status = r.status == kMultilevelConverged ? kSteadyConverged : kSteadyNotConverged;
  return true;
}

// One rank: Calmora's multilevel solver on the rows of Qᵀ, which are the
// columns of Q with their diagonal entries, without a copy. *done stays
// false when the matrix or the chain does not suit it (π untouched then).
PetscErrorCode MultilevelSolve(Mat At, Vec pi, SteadyReport* report, bool* done) {
  *done = false;
#if defined(PETSC_USE_64BIT_INDICES) || defined(PETSC_USE_COMPLEX)
  (void)At, (void)pi, (void)report;
  return 0;
#else
  PetscMPIInt ranks;
  PetscCallMPI(MPI_Comm_size(PetscObjectComm(reinterpret_cast<PetscObject>(At)), &ranks));
  if (ranks != 1) return 0;
  Mat A = At;
  PetscBool seq;
  PetscCall(PetscObjectTypeCompare(reinterpret_cast<PetscObject>(At), MATSEQAIJ, &seq));
  if (!seq) {
    PetscBool mpi;
    PetscCall(PetscObjectTypeCompare(reinterpret_cast<PetscObject>(At), MATMPIAIJ, &mpi));
    if (!mpi) return 0;
    Mat off;
    const PetscInt* colmap;
    PetscCall(MatMPIAIJGetSeqAIJ(At, &A, &off, &colmap));
  }
  PetscInt n;
  const PetscInt *ia, *ja;
  PetscBool ok;
  PetscCall(MatGetRowIJ(A, 0, PETSC_FALSE, PETSC_FALSE, &n, &ia, &ja, &ok));
  if (!ok) return 0;
  PetscScalar* v;
  PetscCall(MatSeqAIJGetArray(A, &v));
  std::vector<int> count(n);
  for (PetscInt i = 0; i < n; ++i) count[i] = ia[i + 1] - ia[i];
  GeneratorColumns view{static_cast<int>(n), ia, count.data(), ja, v};
  PetscScalar* x;
  PetscCall(VecGetArray(pi, &x));
  *done = RunMultilevel(view, x, report);
  PetscCall(VecRestoreArray(pi, &x));
  PetscCall(MatSeqAIJRestoreArray(A, &v));
  PetscCall(MatRestoreRowIJ(A, 0, PETSC_FALSE, PETSC_FALSE, &n, &ia, &ja, &ok));
  return 0;
#endif
}

}  // namespace

PetscErrorCode SteadyStateSolveColumns(const CsrMatrix& T, Vec pi, SteadyReport* report) {
  *report = SteadyReport();
#if defined(PETSC_USE_64BIT_INDICES) || defined(PETSC_USE_COMPLEX)
  (void)T, (void)pi;
  return 0;  // the loader gives this form only where PETSc's scalars are doubles
#else
  double started = MPI_Wtime();
  std::clock_t cpuStarted = std::clock();
  GeneratorColumns view;
  view.n = T.n;
  view.first = T.ptr.data();
  view.index = T.col.data();
  if (T.tabled) {
    view.vix = T.vix.data();
    view.table = T.table.data();
  } else {
    view.value = T.val.data();
  }
  PetscScalar* x;
  PetscCall(VecGetArray(pi, &x));
  RunMultilevel(view, x, report);
  PetscCall(VecRestoreArray(pi, &x));
  report->seconds = MPI_Wtime() - started;
  report->cpuSeconds = static_cast<double>(std::clock() - cpuStarted) / CLOCKS_PER_SEC;
  return 0;
#endif
}

PetscErrorCode SteadyStateSolve(Mat* Q, const SteadyOptions& options, Vec pi, SteadyProgress progress,
                                SteadyReport* report) {
  *report = SteadyReport();
  double started = MPI_Wtime();
  std::clock_t cpuStarted = std::clock();
  // Rates must be finite and not negative, and some state must have an exit.
  Vec diag;
  PetscCall(MatCreateVecs(*Q, nullptr, &diag));
  PetscCall(MatGetDiagonal(*Q, diag));
  PetscReal smallest;
  PetscCall(VecMin(diag, nullptr, &smallest));
  PetscCall(VecDestroy(&diag));
  const double dmax = -smallest;
  PetscInt n;
  PetscCall(MatGetSize(*Q, &n, nullptr));
  if (!(dmax > 0.0) || !std::isfinite(dmax) || options.fixed < 0 || options.fixed >= n) return 0;
  Mat At;
  PetscCall(MatTranspose(*Q, MAT_INITIAL_MATRIX, &At));
  PetscCall(MatDestroy(Q));
  *Q = At;

  bool ok = false;
  if (!options.power && !options.krylov) {
    bool done;
    PetscCall(MultilevelSolve(At, pi, report, &done));
    if (done) {
      report->seconds = MPI_Wtime() - started;
      report->cpuSeconds = static_cast<double>(std::clock() - cpuStarted) / CLOCKS_PER_SEC;
      return 0;
    }
  }
  if (!options.power) {
    report->usedKsp = true;
    PetscCall(KrylovSolve(At, options.fixed, pi, report));
    PetscCall(Normalize(pi, &ok));
    if (ok) {
      Vec work;
      PetscCall(VecDuplicate(pi, &work));
      PetscCall(Residual(At, pi, work, dmax, &report->residual));
      PetscCall(VecDestroy(&work));
    }
    ok = ok && report->residual <= options.residualLimit;
    if (ok) report->status = kSteadyConverged;
  }
  if (!ok) {
    report->fellBack = report->usedKsp;
    bool usable = false;
    if (report->usedKsp) PetscCall(Normalize(pi, &usable));
    if (!usable) {
      PetscCall(VecSet(pi, 1.0 / n));
    }
    PetscCall(PowerMethod(At, pi, dmax, options.residualLimit, progress, report));
  }
  report->seconds = MPI_Wtime() - started;
  report->cpuSeconds = static_cast<double>(std::clock() - cpuStarted) / CLOCKS_PER_SEC;
  return 0;
}
