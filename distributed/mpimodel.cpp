#include "mpimodel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "modeldefaults.h"
#include "mpidriver.h"
#include "pages.h"
#include "rawfile.h"
#include "rawsplit.h"

namespace {

const size_t kReleaseStep = (1 << 20) / sizeof(RawTransition);  // transitions released at a time

// Row k of the owned rows: the transitions and the diagonal −(their sum),
// added in column order as the single-process loaders add them. The
// transitions already in the matrix go back to the system as it fills, so
// that they and the matrix are not both held whole; p.transitions is empty
// afterwards. On one rank the matrix is built in arrays of this program's
// (store) that PETSc uses as they are: PETSc's own preallocation writes its
// arrays whole before the first row.
PetscErrorCode BuildGenerator(MPI_Comm comm, RawPart& p, Mat* Q, DistModel::Arrays& store) {
  int ranks = 1;
  MPI_Comm_size(comm, &ranks);
  const PetscInt local = p.rowEnd - p.rowBegin;
  const bool own = ranks == 1;
  if (own) {
    store.rowStart.assign(static_cast<size_t>(local) + 1, 0);
    store.columns.reserve(p.transitions.size() + local);
    store.values.reserve(p.transitions.size() + local);
  } else {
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
  }
  std::vector<PetscInt> cols;
  std::vector<PetscScalar> vals;
  size_t e = 0, released = 0;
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
    if (own) {
      store.columns.insert(store.columns.end(), cols.begin(), cols.end());
      store.values.insert(store.values.end(), vals.begin(), vals.end());
      store.rowStart[row - p.rowBegin + 1] = static_cast<PetscInt>(store.columns.size());
    } else {
      PetscCall(MatSetValues(*Q, 1, &row, static_cast<PetscInt>(cols.size()), cols.data(), vals.data(), INSERT_VALUES));
    }
    if (e - released >= kReleaseStep) {
      ReleasePages(p.transitions.data() + released, p.transitions.data() + e);
      released = e;
    }
  }
  std::vector<RawTransition>().swap(p.transitions);
  if (own) {
    PetscCall(MatCreateSeqAIJWithArrays(comm, local, local, store.rowStart.data(), store.columns.data(),
                                        store.values.data(), Q));
    return 0;
  }
  PetscCall(MatAssemblyBegin(*Q, MAT_FINAL_ASSEMBLY));
  PetscCall(MatAssemblyEnd(*Q, MAT_FINAL_ASSEMBLY));
  return 0;
}

// Qᵀ of the owned rows of one rank, in the suite's compressed form: the
// diagonal of row k is 0 − (its rates summed in column order), as
// BuildGenerator makes it, and each column lists its sources in increasing
// order with the diagonal among them, as PETSc's transpose does, so that the
// multilevel solver sums in the same order. False (p untouched) when some
// state has no exit (or an infinite one): the solver needs them all.
bool BuildColumns(RawPart& p, CsrMatrix& T) {
  size_t e = 0;
  for (int row = 0; row < p.n; ++row) {
    double sum = 0.0;
    for (; e < p.transitions.size() && p.transitions[e].from == row; ++e) sum += p.transitions[e].rate;
    const double diagonal = 0.0 - sum;
    if (!(diagonal < 0.0) || !std::isfinite(diagonal)) return false;
  }
  TripletList t;
  size_t released = 0;
  for (e = 0; e < p.transitions.size(); ++e) {
    const RawTransition& r = p.transitions[e];
    t.push_back({r.from, r.to, r.rate});
    if (e + 1 - released >= kReleaseStep) {
      ReleasePages(p.transitions.data() + released, p.transitions.data() + e + 1);
      released = e + 1;
    }
  }
  std::vector<RawTransition>().swap(p.transitions);
  CsrMatrix Q;
  CsrFromOrderedRows(p.n, std::move(t), Q, CsrDiagonal::kGenerator);
  CsrTranspose(Q, T);
  std::vector<int>().swap(T.diag);  // the solver finds the diagonal in its column
  return true;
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
                           int* status, std::string& message, DistForm form) {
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
  int ranks = 1;
  MPI_Comm_size(comm, &ranks);
#if !defined(PETSC_USE_64BIT_INDICES) && !defined(PETSC_USE_COMPLEX)
  if (form == kDistColumnsOnOneRank && ranks == 1 && !wantVectors && BuildColumns(part, m.columns)) {
    ReturnFreeHeap();  // Q, which the columns came from
    return 0;
  }
#else
  (void)form;
#endif
  PetscCall(BuildGenerator(comm, part, &m.Q, m.arrays));
  if (part.present[0]) PetscCall(BuildVector(m.Q, part.vectors[0], &m.R));
  if (part.present[1]) PetscCall(BuildVector(m.Q, part.vectors[1], &m.P0));
  m.haveR = part.present[0];
  m.haveP0 = part.present[1];
  m.lengthR = part.lengths[0];
  m.lengthP0 = part.lengths[1];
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

namespace {

// Q, R and P0 from PETSc's binary form; a file of another form fails in PETSc.
PetscErrorCode LoadBinaryParts(MPI_Comm comm, const std::string& file, DistModel& m, PetscViewer* viewer) {
  PetscCall(PetscViewerBinaryOpen(comm, file.c_str(), FILE_MODE_READ, viewer));
  PetscCall(MatCreate(comm, &m.Q));
  PetscCall(MatSetType(m.Q, MATAIJ));
  PetscCall(MatLoad(m.Q, *viewer));
  PetscCall(MatCreateVecs(m.Q, nullptr, &m.R));
  PetscCall(VecLoad(m.R, *viewer));
  PetscCall(MatCreateVecs(m.Q, nullptr, &m.P0));
  PetscCall(VecLoad(m.P0, *viewer));
  return 0;
}

// PETSc's binary form is big-endian.
bool ReadInt(std::FILE* f, long long* v) {
  unsigned char b[sizeof(PetscInt)];
  if (std::fread(b, 1, sizeof b, f) != sizeof b) return false;
  long long x = 0;
  for (unsigned char c : b) x = (x << 8) | c;
  if (sizeof b == 4) x = static_cast<int32_t>(static_cast<uint32_t>(x));
  *v = x;
  return true;
}

// Whether the file has the layout of a matrix and two vectors of its size
// (class ids, sizes, row lengths adding up, nothing short): checked on rank 0
// before the ranks read together, so that a fault cannot stop one rank alone
// while the others wait for it.
bool SavedModelLayout(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  const long long kMatId = 1211216, kVecId = 1211214, I = sizeof(PetscInt), S = sizeof(PetscScalar);
  long long id = 0, rows = 0, cols = 0, nz = 0, sum = 0, size = -1;
  bool ok = ReadInt(f, &id) && id == kMatId && ReadInt(f, &rows) && ReadInt(f, &cols) && ReadInt(f, &nz) &&
            rows > 0 && rows == cols && nz >= 0;
  for (long long r = 0; ok && r < rows; ++r) {
    long long len = 0;
    ok = ReadInt(f, &len) && len >= 0 && len <= cols;
    sum += len;
  }
  ok = ok && sum == nz && std::fseek(f, 0, SEEK_END) == 0;
  if (ok) size = std::ftell(f);
  const long long vectorsAt = 4 * I + rows * I + nz * (I + S);
  for (int k = 0; ok && k < 2; ++k) {
    long long vid = 0, n = 0;
    ok = std::fseek(f, vectorsAt + k * (2 * I + rows * S), SEEK_SET) == 0 && ReadInt(f, &vid) && vid == kVecId &&
         ReadInt(f, &n) && n == rows;
  }
  ok = ok && size == vectorsAt + 2 * (2 * I + rows * S);
  std::fclose(f);
  return ok;
}

}  // namespace

PetscErrorCode DistLoadBinary(MPI_Comm comm, const std::string& file, DistModel& m, int* status,
                              std::string& message) {
  *status = kDistLoaded;
  int readable = 0;
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  std::string special;
  if (rank == 0) {
    special = CheckReadableFile(file.c_str(), false);
    std::FILE* f = special.empty() ? std::fopen(file.c_str(), "rb") : nullptr;
    readable = f != nullptr;
    if (f) std::fclose(f);
  }
  int layout = readable && rank == 0 ? SavedModelLayout(file) : 0;
  MPI_Bcast(&readable, 1, MPI_INT, 0, comm);
  MPI_Bcast(&layout, 1, MPI_INT, 0, comm);
  if (readable && !layout) {
    message = "Can not read the model file '" + CutForMessage(file) +
              "': it is not a model written by -save (a matrix and two vectors of its size)!\n";
    *status = kDistInputError;
    return 0;
  }
  if (!readable) {
    message = special.empty() ? "Can not open input file! ('" + file + "')\n" : "Can not read input file: " + special + "\n";
    *status = kDistInputError;
    return 0;
  }
  // PETSc's own failure on a file that is no saved model (a wrong class id,
  // a short file) becomes this program's message, not PETSc's trace and code.
  PetscViewer viewer = nullptr;
  PetscCall(PetscPushErrorHandler(PetscReturnErrorHandler, nullptr));
  PetscErrorCode failed = LoadBinaryParts(comm, file, m, &viewer);
  PetscCall(PetscPopErrorHandler());
  if (failed) {
    const char* text = nullptr;
    PetscErrorMessage(failed, &text, nullptr);
    message = "Can not read the model file '" + CutForMessage(file) + "': it is not a model written by -save (" +
              (text ? text : "unreadable") + ")!\n";
    *status = kDistInputError;
    PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
    PetscViewerDestroy(&viewer);
    DistDestroy(m);
    PetscPopErrorHandler();
    return 0;
  }
  PetscCall(PetscViewerDestroy(&viewer));
  int bad = 0;
  PetscCall(CheckGenerator(m.Q, &bad));
  if (bad >= 0) {
    message = "Invalid generator matrix in '" + file + "': row " + std::to_string(bad) +
              " has a negative or infinite rate, or a diagonal other than minus the sum of its rates!\n";
    *status = kDistInputError;
    return 0;
  }
  // The vectors are refused when not finite, as the raw readers refuse them.
  for (auto [v, name] : {std::pair<Vec, const char*>{m.R, "R"}, {m.P0, "P0"}}) {
    PetscReal norm = 0;
    PetscCall(VecNorm(v, NORM_1, &norm));
    if (!std::isfinite(static_cast<double>(norm))) {
      message = "Invalid vector " + std::string(name) + " in '" + CutForMessage(file) + "': it holds a value that is not a finite number!\n";
      *status = kDistInputError;
      return 0;
    }
  }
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

PetscErrorCode DistDefaults(MPI_Comm, DistModel& m, std::vector<std::string>* defaulted) {
  defaulted->clear();
  for (auto [v, name] : {std::pair<Vec*, const char*>{&m.R, "R"}, {&m.P0, "P0"}}) {
    if (*v) continue;
    const VectorDefault kind = DefaultOf(name);
    PetscCall(MatCreateVecs(m.Q, nullptr, v));
    PetscCall(VecSet(*v, kind == VectorDefault::kOnes ? 1.0 : 0.0));
    if (kind == VectorDefault::kStartInState0) {
      PetscCall(VecSetValue(*v, 0, 1.0, INSERT_VALUES));
      PetscCall(VecAssemblyBegin(*v));
      PetscCall(VecAssemblyEnd(*v));
    }
    defaulted->push_back(name);
  }
  return 0;
}

PetscErrorCode DistDestroy(DistModel& m) {
  PetscCall(MatDestroy(&m.Q));
  m.arrays = DistModel::Arrays();  // the matrix used them until now
  m.columns = CsrMatrix();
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
