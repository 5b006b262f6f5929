#include "mpimodel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "mpidriver.h"
#include "rawsplit.h"

namespace {

// Row k of the owned rows: the transitions and the diagonal −(their sum),
// added in column order as the single-process loaders add them.
PetscErrorCode BuildGenerator(MPI_Comm comm, const RawPart& p, Mat* Q) {
  const PetscInt local = p.rowEnd - p.rowBegin;
  std::vector<PetscInt> dnz(local, 1), onz(local, 0);
  for (const RawTransition& t : p.transitions) {
    if (t.to >= p.rowBegin && t.to < p.rowEnd)
      ++dnz[t.from - p.rowBegin];
    else
      ++onz[t.from - p.rowBegin];
  }
  PetscCall(MatCreate(comm, Q));
  PetscCall(MatSetSizes(*Q, local, local, p.n, p.n));
  PetscCall(MatSetType(*Q, MATAIJ));
  PetscCall(MatSeqAIJSetPreallocation(*Q, 0, dnz.data()));
  PetscCall(MatMPIAIJSetPreallocation(*Q, 0, dnz.data(), 0, onz.data()));
  std::vector<PetscInt> cols;
  std::vector<PetscScalar> vals;
  size_t e = 0;
  for (PetscInt row = p.rowBegin; row < p.rowEnd; ++row) {
    cols.clear();
    vals.clear();
    double sum = 0.0;
    bool diagonalPlaced = false;
    for (; e < p.transitions.size() && p.transitions[e].from == row; ++e) {
      const RawTransition& t = p.transitions[e];
      if (!diagonalPlaced && t.to > row) {
        cols.push_back(row);
        vals.push_back(0.0);
        diagonalPlaced = true;
      }
      cols.push_back(t.to);
      vals.push_back(t.rate);
      sum += t.rate;
    }
    if (!diagonalPlaced) {
      cols.push_back(row);
      vals.push_back(0.0);
    }
    for (size_t c = 0; c < cols.size(); ++c)
      if (cols[c] == row) vals[c] = 0.0 - sum;
    PetscCall(MatSetValues(*Q, 1, &row, static_cast<PetscInt>(cols.size()), cols.data(), vals.data(), INSERT_VALUES));
  }
  PetscCall(MatAssemblyBegin(*Q, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(*Q, MAT_FINAL_ASSEMBLY));
  return 0;
}

PetscErrorCode BuildVector(Mat Q, const std::vector<double>& slice, Vec* v) {
  PetscCall(MatCreateVecs(Q, nullptr, v));
  PetscScalar* a;
  PetscCall(VecGetArray(*v, &a));
  std::copy(slice.begin(), slice.end(), a);
  PetscCall(VecRestoreArray(*v, &a));
  return 0;
}

// *bad = the first row (over all ranks) whose rates are not those of a
// generator, −1 when there is none. The diagonal must be −(sum of the rates)
// up to rounding: the binary form may come from elsewhere than -save.
PetscErrorCode CheckGenerator(Mat Q, int* bad) {
  PetscInt lo, hi, rows, cols;
  PetscCall(MatGetSize(Q, &rows, &cols));
  PetscCall(MatGetOwnershipRange(Q, &lo, &hi));
  int mine = rows == cols ? INT_MAX : 0;
  for (PetscInt row = lo; row < hi && mine == INT_MAX; ++row) {
    PetscInt count;
    const PetscInt* c;
    const PetscScalar* v;
    PetscCall(MatGetRow(Q, row, &count, &c, &v));
    double sum = 0.0, diagonal = 0.0;
    bool ok = true;
    for (PetscInt e = 0; e < count; ++e) {
      if (!std::isfinite(v[e])) ok = false;
      if (c[e] == row)
        diagonal = v[e];
      else if (v[e] < 0.0)
        ok = false;
      else
        sum += v[e];
    }
    if (!ok || std::fabs(diagonal + sum) > 1e-12 * sum) mine = static_cast<int>(row);
    PetscCall(MatRestoreRow(Q, row, &count, &c, &v));
  }
  int first = INT_MAX;
  PetscCallMPI(MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, PetscObjectComm(reinterpret_cast<PetscObject>(Q))));
  *bad = first == INT_MAX ? -1 : first;
  return 0;
}

}  // namespace

PetscErrorCode DistLoadRaw(MPI_Comm comm, const std::string& file, bool wantVectors, DistModel& m,
                           int* status, std::string& message) {
  RawRequest rq;
  rq.vectors = {"R", "P0"};
  rq.readVectors = wantVectors;
  RawPart part;
  *status = kDistLoaded;
  if (ReadRawDistributed(comm, file, rq, part, message) != kRawOk) {
    *status = kDistInputError;
    return 0;
  }
  if (part.n <= 0) {
    message = "The model has no states!\n";
    *status = kDistInputError;
    return 0;
  }
  m.ordered = part.ordered;
  long long counts[2] = {part.repeated, part.selfLoops}, total[2] = {0, 0};
  MPI_Allreduce(counts, total, 2, MPI_LONG_LONG, MPI_SUM, comm);
  m.repeated = total[0];
  m.selfLoops = total[1];
  PetscCall(BuildGenerator(comm, part, &m.Q));
  std::vector<RawTransition>().swap(part.transitions);
  if (part.present[0]) PetscCall(BuildVector(m.Q, part.vectors[0], &m.R));
  if (part.present[1]) PetscCall(BuildVector(m.Q, part.vectors[1], &m.P0));
  m.haveR = part.present[0];
  m.haveP0 = part.present[1];
  return 0;
}

void DistReportReading(const DistModel& m) {
  if (!m.ordered)
    RootErr("Notice: the transitions are not listed by source state; the rows were exchanged between the ranks.\n");
  if (m.repeated > 0)
    RootErr("Warning: %lld transition(s) given more than once; the last rate replaces the earlier ones\n", m.repeated);
  if (m.selfLoops > 0)
    RootErr("Notice: %lld transition(s) from a state to itself dropped; staying in a state is no transition\n",
            m.selfLoops);
}

PetscErrorCode DistLoadBinary(MPI_Comm comm, const std::string& file, DistModel& m, int* status,
                              std::string& message) {
  *status = kDistLoaded;
  int readable = 0;
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  if (rank == 0) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    readable = f != nullptr;
    if (f) std::fclose(f);
  }
  MPI_Bcast(&readable, 1, MPI_INT, 0, comm);
  if (!readable) {
    message = "Can not open input file!\n";
    *status = kDistInputError;
    return 0;
  }
  PetscViewer viewer;
  PetscCall(PetscViewerBinaryOpen(comm, file.c_str(), FILE_MODE_READ, &viewer));
  PetscCall(MatCreate(comm, &m.Q));
  PetscCall(MatSetType(m.Q, MATAIJ));
  PetscCall(MatLoad(m.Q, viewer));
  int bad = 0;
  PetscCall(CheckGenerator(m.Q, &bad));
  if (bad >= 0) {
    message = "Invalid generator matrix in '" + file + "': row " + std::to_string(bad) +
              " has a negative or infinite rate, or a diagonal other than minus the sum of its rates!\n";
    *status = kDistInputError;
    PetscCall(PetscViewerDestroy(&viewer));
    return 0;
  }
  PetscCall(MatCreateVecs(m.Q, nullptr, &m.R));
  PetscCall(VecLoad(m.R, viewer));
  PetscCall(MatCreateVecs(m.Q, nullptr, &m.P0));
  PetscCall(VecLoad(m.P0, viewer));
  PetscCall(PetscViewerDestroy(&viewer));
  m.haveR = m.haveP0 = true;
  return 0;
}

PetscErrorCode DistSave(MPI_Comm comm, const std::string& file, const DistModel& m) {
  PetscViewer viewer;
  PetscCall(PetscViewerBinaryOpen(comm, file.c_str(), FILE_MODE_WRITE, &viewer));
  PetscCall(MatView(m.Q, viewer));
  PetscCall(VecView(m.R, viewer));
  PetscCall(VecView(m.P0, viewer));
  PetscCall(PetscViewerDestroy(&viewer));
  return 0;
}

PetscErrorCode DistDefaults(MPI_Comm, DistModel& m, bool* defaultedP0) {
  *defaultedP0 = false;
  if (!m.R) {
    PetscCall(MatCreateVecs(m.Q, nullptr, &m.R));
    PetscCall(VecSet(m.R, 1.0));
  }
  if (!m.P0) {
    PetscCall(MatCreateVecs(m.Q, nullptr, &m.P0));
    PetscCall(VecSet(m.P0, 0.0));
    PetscCall(VecSetValue(m.P0, 0, 1.0, INSERT_VALUES));
    PetscCall(VecAssemblyBegin(m.P0));
    PetscCall(VecAssemblyEnd(m.P0));
    *defaultedP0 = true;
  }
  return 0;
}

PetscErrorCode DistDestroy(DistModel& m) {
  PetscCall(MatDestroy(&m.Q));
  PetscCall(VecDestroy(&m.R));
  PetscCall(VecDestroy(&m.P0));
  return 0;
}

PetscErrorCode DistMaxExitRate(Mat Q, double* q) {
  Vec d;
  PetscCall(MatCreateVecs(Q, nullptr, &d));
  PetscCall(MatGetDiagonal(Q, d));
  PetscReal smallest;
  PetscCall(VecMin(d, nullptr, &smallest));
  PetscCall(VecDestroy(&d));
  *q = std::max(0.0, -static_cast<double>(smallest));
  return 0;
}
