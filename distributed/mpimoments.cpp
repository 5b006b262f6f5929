#include "mpimoments.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>

#include "mpimodel.h"
#include "poisson.h"

namespace {

const double kTruncationEps = 1e-10;
// Steps whose Poisson weights travel in one broadcast.
const int kWeightBlock = 1024;

// Weights of steps [k0, k0 + count) for every time point, computed on rank 0.
PetscErrorCode WeightBlock(MPI_Comm comm, double q, const std::vector<double>& times, int k0, int count,
                           std::vector<double>& w) {
  const int m = static_cast<int>(times.size());
  w.assign(static_cast<size_t>(count) * m, 0.0);
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  if (rank == 0) {
    for (int k = k0; k < k0 + count; ++k)
      for (int i = 0; i < m; ++i) {
        long double lambda = static_cast<long double>(q) * times[i];
        w[static_cast<size_t>(k - k0) * m + i] = static_cast<double>(std::exp(PoissonLogWeight(lambda, k)));
      }
  }
  PetscCallMPI(MPI_Bcast(w.data(), static_cast<int>(w.size()), MPI_DOUBLE, 0, comm));
  return 0;
}

// Without transitions every path stays in its first state: E[X^j] = Σ P0(s)·(R_s t)^j.
PetscErrorCode StayMoments(MPI_Comm comm, Vec R, Vec P0, const std::vector<double>& times, int J,
                           std::vector<double>& res) {
  const PetscScalar *r, *p0;
  PetscInt local;
  PetscCall(VecGetLocalSize(R, &local));
  PetscCall(VecGetArrayRead(R, &r));
  PetscCall(VecGetArrayRead(P0, &p0));
  std::vector<double> mine(res.size(), 0.0);
  for (size_t i = 0; i < times.size(); ++i)
    for (PetscInt s = 0; s < local; ++s) {
      if (p0[s] == 0.0) continue;
      double mom = 1.0;
      for (int j = 0; j <= J; ++j) {
        if (j > 0) mom *= r[s] * times[i];
        mine[i * (J + 1) + j] += p0[s] * mom;
      }
    }
  PetscCall(VecRestoreArrayRead(R, &r));
  PetscCall(VecRestoreArrayRead(P0, &p0));
  PetscCallMPI(MPI_Allreduce(mine.data(), res.data(), static_cast<int>(res.size()), MPI_DOUBLE, MPI_SUM, comm));
  return 0;
}

}  // namespace

PetscErrorCode DistMomentsPlan(Mat Q, Vec R, const std::vector<double>& times, int nmoms,
                               DistMomentsReport* report) {
  MPI_Comm comm = PetscObjectComm(reinterpret_cast<PetscObject>(Q));
  PetscCall(DistMaxExitRate(Q, &report->q));
  PetscReal top;
  PetscCall(VecNorm(R, NORM_INFINITY, &top));
  report->d = report->q > 0.0 ? top / report->q : 0.0;
  report->steps = 0;
  report->cut = false;
  if (report->q == 0.0) return 0;
  double tmax = 0.0;
  for (double t : times) tmax = std::max(tmax, t);
  // Without any reward the moments of order ≥ 1 are exactly 0: order 0 alone decides.
  const int Jrun = report->d > 0.0 ? nmoms : 0;
  long long G = 0;
  int cut = 0, rank = 0;
  MPI_Comm_rank(comm, &rank);
  if (rank == 0)
    cut = PoissonTruncation(report->q * tmax, report->d, Jrun, kTruncationEps, false, INT_MAX, &G) ==
          kPoissonTooManySteps;
  long long shared[2] = {G, cut};
  PetscCallMPI(MPI_Bcast(shared, 2, MPI_LONG_LONG, 0, comm));
  report->steps = static_cast<int>(shared[0]);
  report->cut = shared[1] != 0;
  return 0;
}

PetscErrorCode DistMomentsRun(Mat Q, Vec R, Vec P0, const std::vector<double>& times, int nmoms,
                              DistMomentsReport* report, DistProgress progress, std::vector<double>& res) {
  MPI_Comm comm = PetscObjectComm(reinterpret_cast<PetscObject>(Q));
  const int m = static_cast<int>(times.size()), J = nmoms;
  res.assign(static_cast<size_t>(m) * (J + 1), 0.0);
  const double q = report->q, d = report->d;
  if (q == 0.0) return StayMoments(comm, R, P0, times, J, res);
  int G = report->steps;
  const int Jrun = d > 0.0 ? J : 0, J1 = Jrun + 1;
  // After the planned steps, more where the mean is small against the unit
  // its truncation bound is stated in, as brevan does; every rank holds the
  // same sums.
  std::vector<double> lambda(m), ratio(m), tight(m, 1.0);
  for (int i = 0; i < m; ++i) lambda[i] = q * times[i];

  // P = I + Q/q, and a = R/(d·q): the scaled reward per step.
  PetscCall(MatScale(Q, 1.0 / q));
  PetscCall(MatShift(Q, 1.0));
  Mat PM;
  PetscCall(MatCreateMAIJ(Q, J1, &PM));
  Vec X, Y;
  PetscCall(MatCreateVecs(PM, &X, &Y));
  PetscInt local;
  PetscCall(VecGetLocalSize(R, &local));
  // R becomes a = R/(d·q) in place, and P0 is read where it is: copies of
  // the two would cost 16 bytes a state for the whole run.
  PetscScalar* a;
  const PetscScalar* p0v;
  PetscCall(VecGetArray(R, &a));
  PetscCall(VecGetArrayRead(P0, &p0v));
  for (PetscInt i = 0; i < local; ++i) a[i] = d > 0.0 ? a[i] * (1.0 / (d * q)) : 0.0;
  {
    PetscScalar* x;
    PetscCall(VecSet(X, 0.0));
    PetscCall(VecGetArray(X, &x));
    for (PetscInt i = 0; i < local; ++i) x[i * J1] = 1.0;
    PetscCall(VecRestoreArray(X, &x));
  }

  // Step 0: only order 0 is non-zero, U_0[0] = 1.
  std::vector<double> mine(J1, 0.0), wsum(J1, 0.0), w;
  double p0sum = 0.0, p0local = 0.0;
  for (PetscInt i = 0; i < local; ++i) p0local += p0v[i];
  PetscCallMPI(MPI_Allreduce(&p0local, &p0sum, 1, MPI_DOUBLE, MPI_SUM, comm));
  PetscCall(WeightBlock(comm, q, times, 0, 1, w));
  for (int i = 0; i < m; ++i) res[static_cast<size_t>(i) * (J + 1)] += p0sum * w[i];

  double started = MPI_Wtime();
  std::clock_t cpuStarted = std::clock();
  for (int k0 = 1; k0 <= G;) {
    const int count = std::min(kWeightBlock, G - k0 + 1);
    PetscCall(WeightBlock(comm, q, times, k0, count, w));
    for (int k = k0; k < k0 + count; ++k) {
      // Y[j] = P·X[j] + a∘X[j−1], and the sums Y[j]·P0.
      PetscCall(MatMult(PM, X, Y));
      const PetscScalar* x;
      PetscScalar* y;
      PetscCall(VecGetArrayRead(X, &x));
      PetscCall(VecGetArray(Y, &y));
      std::fill(mine.begin(), mine.end(), 0.0);
      for (PetscInt i = 0; i < local; ++i) {
        const PetscScalar* xi = x + i * J1;
        PetscScalar* yi = y + i * J1;
        for (int j = J1 - 1; j >= 1; --j) yi[j] += a[i] * xi[j - 1];
        if (p0v[i] != 0.0)
          for (int j = 0; j < J1; ++j) mine[j] += yi[j] * p0v[i];
      }
      PetscCall(VecRestoreArrayRead(X, &x));
      PetscCall(VecRestoreArray(Y, &y));
      PetscCallMPI(MPI_Allreduce(mine.data(), wsum.data(), J1, MPI_DOUBLE, MPI_SUM, comm));
      std::swap(X, Y);
      const double* wk = w.data() + static_cast<size_t>(k - k0) * m;
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < J1; ++j) res[static_cast<size_t>(i) * (J + 1) + j] += wsum[j] * wk[i];
      if (k == G && Jrun > 0) {
        for (int i = 0; i < m; ++i)
          ratio[i] = PoissonMeanRatio(res[static_cast<size_t>(i) * (J + 1) + 1], lambda[i], d, false);
        G = static_cast<int>(PoissonRelativeTruncation(lambda.data(), m, ratio.data(), Jrun, d, kTruncationEps,
                                                        false, G, INT_MAX, tight.data()));
      }
      if (progress) progress(k, G);
    }
    k0 += count;
  }
  report->steps = G;
  report->stepSeconds = MPI_Wtime() - started;
  report->stepCpuSeconds = static_cast<double>(std::clock() - cpuStarted) / CLOCKS_PER_SEC;
  // Undo the scaling once: order j times j!·d^j.
  double factor = 1.0;
  for (int j = 0; j <= J; ++j) {
    if (j > 0) factor *= j * d;
    for (int i = 0; i < m; ++i) res[static_cast<size_t>(i) * (J + 1) + j] *= factor;
  }
  PetscCall(VecRestoreArray(R, &a));
  PetscCall(VecRestoreArrayRead(P0, &p0v));
  PetscCall(VecDestroy(&X));
  PetscCall(VecDestroy(&Y));
  PetscCall(MatDestroy(&PM));
  return 0;
}
