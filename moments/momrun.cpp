/*
 * Feeds a moment kernel from the suite's containers: line matrices become compressed rows, and the
 * vectors fill a MomProblem for AccumulatedRewardMoments. The flat result rows are then copied
 * into each results[i]. MomRunOnContainers only converts the matrix before calling MomRunOnCsr.
 * MomConsoleObserver writes the kernel's progress, and only when progress is asked for.
 */
#include "momrun.h"

#include <cstddef>
#include <cstdio>
#include <utility>
#include <vector>

void CsrMatrixFromLines(const spmatrix_lines& Q, CsrMatrix& out) {
  // A negative line count is treated as an empty matrix.
  const int n = Q.n > 0 ? Q.n : 0;
  TripletList rows;
  for (int k = 0; k < n; ++k)
    for (const spentry& e : Q.lines[k]->entries)
      if (e.index >= 0 && e.index < n) rows.push_back({k, e.index, e.value});  // a square matrix has no others
  // The lines come in row order, so this never fails.
  CsrFromOrderedRows(n, std::move(rows), out, CsrDiagonal::kStored);
}

int MomRunOnContainers(MomKind kind, const spmatrix_lines& Q, double qFloor, const fullvector* R,
                        const fullvector* S, const fullvector* Alpha, const fullvector* P0,
                        const fullvector& times, int nmoms, fullvector** results,
                        std::vector<double>* perState) {
  CsrMatrix csr;
  CsrMatrixFromLines(Q, csr);
  return MomRunOnCsr(kind, csr, qFloor, R, S, Alpha, P0, times, nmoms, results, perState);
}

void MomConsoleObserver::started() {
  std::fprintf(stderr, "Starting Markov reward model analysis...\n");
  std::fflush(stderr);
}

void MomConsoleObserver::rates(double q, double d) {
  // varlox writes only q to stderr. tarvik writes q as lambda to stderr and d to stdout. quenta
  // and brevan write q and d to stdout and q again to stderr.
  if (kind_ == kVarlox) std::fprintf(stderr, "q=%g\n", q);
  if (kind_ == kTarvik) std::fprintf(stderr, "lambda=%g\n", q);
  std::fflush(stderr);
  if (kind_ == kQuenta || kind_ == kBrevan) std::printf("q = %g\n", q);
  if (kind_ != kVarlox) std::printf("d = %g\n", d);
  if (kind_ == kQuenta || kind_ == kBrevan) {
    std::fprintf(stderr, "q=%g\n", q);
    std::fflush(stderr);
  }
}

void MomConsoleObserver::planned(long long G) {
  std::fprintf(stderr, " G=%lld\n", G);
  std::fflush(stderr);
}

void MomConsoleObserver::step(int k, int G) {
  // Below 50 steps every step is written; otherwise every (G/50)-th, e.g. G=1000 writes k=0, 20,
  // 40. The G<50 test also keeps G/50 from being 0.
  if (G < 50 || k % (G / 50) == 0) {
    std::fprintf(stderr, "  g=%d\n", k);
    std::fflush(stderr);
  }
}

int MomRunOnCsr(MomKind kind, CsrMatrix& csr, double qFloor, const fullvector* R,
                const fullvector* S, const fullvector* Alpha, const fullvector* P0,
                const fullvector& times, int nmoms, fullvector** results,
                std::vector<double>* perState, MomReport* report, bool progress,
                std::function<void(bool p0Read)> inputsRead) {
  // res starts at zero, so a refused run leaves zero moments.
  const int m = times.n > 0 ? times.n : 0;
  std::vector<double> res(static_cast<std::size_t>(m) * (nmoms + 1), 0.0);
  MomProblem pb;
  pb.Q = &csr;
  // R and P0 are read without a null check; only S and Alpha may be null.
  pb.R = R->vec;
  pb.S = S ? S->vec : nullptr;
  pb.Alpha = Alpha ? Alpha->vec : nullptr;
  pb.P0 = P0->vec;
  pb.times = times.vec;
  pb.m = m;
  pb.nmoms = nmoms;
  pb.res = res.data();
  pb.qFloor = qFloor;
  pb.inputsRead = std::move(inputsRead);
  if (perState) {
    // m time blocks of csr.n start states, each with nmoms+1 moments.
    perState->assign(static_cast<std::size_t>(m) * csr.n * (nmoms + 1), 0.0);
    pb.perState = perState->data();
  }
  MomConsoleObserver console(kind);
  const int status = AccumulatedRewardMoments(kind, pb, progress ? &console : nullptr);
  // A results[i] shorter than nmoms+1 gets only the leading moments; the copy also runs after a
  // failed status.
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= nmoms && j < results[i]->n; ++j)
      results[i]->vec[j] = res[static_cast<std::size_t>(i) * (nmoms + 1) + j];
  if (report) *report = {status, pb.q, pb.d, pb.wantedSteps};
  return status;
}
