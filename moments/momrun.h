// Running a moment kernel for the programs and solver classes: from the
// suite's containers to the compressed arrays, and the kernel's console lines.
#pragma once

#include <functional>
#include <vector>

#include "momcore.h"
#include "spmatrix.h"

// Line k of the matrix (row k of a row matrix, column k of the loaders'
// column matrix) lists the transitions out of state k: it becomes row k.
// Every row gets a diagonal slot, 0 when the line has none.
void CsrMatrixFromLines(const spmatrix_lines& Q, CsrMatrix& out);

// What a run reports besides its moments.
struct MomReport {
  int status = kMomOk;
  double q = 0.0, d = 0.0;
  long long steps = 0;  // the truncation point, also when it was refused
};

// The kernel's progress lines, as each tool writes them: the start line,
// the rate lines of the kind, " G=%d" and about fifty "  g=%d" lines.
class MomConsoleObserver : public MomObserver {
 public:
  explicit MomConsoleObserver(MomKind kind) : kind_(kind) {}
  void started() override;
  void rates(double q, double d) override;
  void planned(long long G) override;
  void step(int k, int G) override;

 private:
  MomKind kind_;
};

// Runs the kernel on a generator already in compressed form (overwritten with
// P), printing its progress unless told not to, and copies the moments into results[i]. Returns
// the kernel's status; on failure the results are 0. inputsRead, when given,
// is told when the steps no longer read the vectors (MomProblem).
int MomRunOnCsr(MomKind kind, CsrMatrix& Q, double qFloor, const fullvector* R,
                const fullvector* S, const fullvector* Alpha, const fullvector* P0,
                const fullvector& times, int nmoms, fullvector** results,
                std::vector<double>* perState = nullptr, MomReport* report = nullptr,
                bool progress = true, std::function<void(bool p0Read)> inputsRead = nullptr);

// Runs the kernel on the containers and copies the moments into results[i].
int MomRunOnContainers(MomKind kind, const spmatrix_lines& Q, double qFloor, const fullvector* R,
                        const fullvector* S, const fullvector* Alpha, const fullvector* P0,
                        const fullvector& times, int nmoms, fullvector** results,
                        std::vector<double>* perState = nullptr);
