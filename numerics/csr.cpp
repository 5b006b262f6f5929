#include "csr.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "threads.h"

namespace {

std::uint64_t Bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// The distinct values met so far, by their bits (so 0 and −0, and every NaN,
// keep their own entry and come back exactly), in order of first arrival.
class ValueTable {
 public:
  explicit ValueTable(int room) : room_(room), slot_(kSlots, -1) {}
  // index of v in the table; −1 once the table would grow beyond its room
  int Find(double v) {
    const std::uint64_t b = Bits(v);
    if (b == lastBits_ && last_ >= 0) return last_;  // rates come in runs
    std::uint64_t h = (b ^ (b >> 29)) * 0x9E3779B97F4A7C15ull;
    for (std::size_t s = h >> (64 - kLog);; s = (s + 1) & (kSlots - 1)) {
      const int k = slot_[s];
      if (k < 0) {
        if (static_cast<int>(values_.size()) == room_) return -1;
        slot_[s] = static_cast<int>(values_.size());
        values_.push_back(v);
        return Remember(b, slot_[s]);
      }
      if (Bits(values_[k]) == b) return Remember(b, k);
    }
  }
  const std::vector<double>& Values() const { return values_; }

 private:
  int Remember(std::uint64_t b, int k) {
    lastBits_ = b;
    return last_ = k;
  }
  static constexpr int kLog = 17;  // twice the largest table: short probes
  static constexpr std::size_t kSlots = std::size_t{1} << kLog;
  int room_;
  std::vector<int> slot_;
  std::vector<double> values_;
  std::uint64_t lastBits_ = 0;
  int last_ = -1;
};

// Gives the pages that lie wholly inside [begin, end) back to the system;
// what they held reads as zeros afterwards.
void ReleasePages(const void* begin, const void* end) {
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) / page * page;
  const std::uintptr_t to = reinterpret_cast<std::uintptr_t>(end) / page * page;
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

const long long kReleaseValues = (1 << 20) / sizeof(double);  // values given back at a time

// The diagonal part of A's table from the values d: false (and A as it was)
// when they do not fit beside the off-diagonal part.
bool TableDiagonal(CsrMatrix& A, const std::vector<double>& d) {
  ValueTable t(kCsrTableSize - A.tableDiag);
  std::vector<std::uint16_t> k(A.n);
  for (int i = 0; i < A.n; ++i) {
    const int f = t.Find(d[i]);
    if (f < 0) return false;
    k[i] = static_cast<std::uint16_t>(A.tableDiag + f);
  }
  A.table.resize(A.tableDiag);
  A.table.insert(A.table.end(), t.Values().begin(), t.Values().end());
  A.table.shrink_to_fit();
  for (int i = 0; i < A.n; ++i) A.vix[A.diag[i]] = k[i];
  return true;
}

}  // namespace

// The diagonal values are tabled first; then the off-diagonal ones in entry
// order, the pages of values already replaced given back as it goes, so that
// the values and their indices are not held whole side by side. A value that
// finds no room writes the given-back values again from the table.
bool CsrUseValueTable(CsrMatrix& A) {
  if (A.tabled) return true;
  const long long nnz = A.Entries();
  ValueTable dt(kCsrTableSize);
  std::vector<std::uint16_t> vix(static_cast<std::size_t>(nnz), 0);
  for (int i = 0; i < A.n; ++i) {
    const int k = dt.Find(A.val[A.diag[i]]);
    if (k < 0) return false;
    vix[A.diag[i]] = static_cast<std::uint16_t>(k);
  }
  ValueTable t(kCsrTableSize - static_cast<int>(dt.Values().size()));
  double* val = A.val.data();
  long long released = 0;
  for (int i = 0; i < A.n; ++i) {
    for (int e = A.ptr[i]; e < A.ptr[i + 1]; ++e) {
      if (e == A.diag[i]) continue;
      const int k = t.Find(val[e]);
      if (k < 0) {  // too many distinct values: the plain form stays
        for (int r = 0; r < i; ++r)
          for (int f = A.ptr[r]; f < A.ptr[r + 1]; ++f)
            val[f] = f == A.diag[r] ? dt.Values()[vix[f]] : t.Values()[vix[f]];
        return false;
      }
      vix[e] = static_cast<std::uint16_t>(k);
    }
    if (A.ptr[i + 1] - released >= kReleaseValues) {
      ReleasePages(val + released, val + A.ptr[i + 1]);
      released = A.ptr[i + 1];
    }
  }
  std::vector<double>().swap(A.val);
  A.table = t.Values();
  A.tableDiag = static_cast<int>(A.table.size());
  A.table.insert(A.table.end(), dt.Values().begin(), dt.Values().end());
  for (int i = 0; i < A.n; ++i) vix[A.diag[i]] = static_cast<std::uint16_t>(vix[A.diag[i]] + A.tableDiag);
  A.vix.swap(vix);
  A.tabled = true;
  return true;
}

void CsrUsePlainValues(CsrMatrix& A) {
  if (!A.tabled) return;
  std::vector<double> val(static_cast<std::size_t>(A.Entries()));
  for (std::size_t e = 0; e < val.size(); ++e) val[e] = A.table[A.vix[e]];
  A.val.swap(val);
  std::vector<std::uint16_t>().swap(A.vix);
  std::vector<double>().swap(A.table);
  A.tableDiag = 0;
  A.tabled = false;
}

void CsrScale(CsrMatrix& A, double s) {
  for (double& v : A.val) v *= s;
  for (double& v : A.table) v *= s;
}

void CsrAddToDiagonal(CsrMatrix& A, double s) {
  if (A.tabled)
    for (std::size_t k = A.tableDiag; k < A.table.size(); ++k) A.table[k] += s;
  else
    for (int i = 0; i < A.n; ++i) A.val[A.diag[i]] += s;
}

void CsrSetDiagonal(CsrMatrix& A, const std::vector<double>& d) {
  if (A.tabled && TableDiagonal(A, d)) return;
  CsrUsePlainValues(A);
  for (int i = 0; i < A.n; ++i) A.val[A.diag[i]] = d[i];
}

long long CsrFromTriplets(int n, const std::vector<Triplet>& t, CsrMatrix& A, CsrDuplicates dup) {
  // Count per row, with one extra slot per row for the diagonal.
  A.n = n;
  A.ptr.assign(n + 1, 0);
  for (const Triplet& e : t)
    if (e.from != e.to) ++A.ptr[e.from + 1];
  for (int i = 0; i < n; ++i) A.ptr[i + 1] += A.ptr[i] + 1;
  const size_t cap = static_cast<size_t>(A.ptr[n]);
  // Bucket by row in arrival order (stable), then order each row by column.
  std::vector<int> order(cap);
  std::vector<int> next(A.ptr.begin(), A.ptr.end() - 1);
  for (int i = 0; i < n; ++i) order[next[i]++] = -1 - i;  // the diagonal slot
  for (size_t k = 0; k < t.size(); ++k)
    if (t[k].from != t[k].to) order[next[t[k].from]++] = static_cast<int>(k);
  std::vector<int> dsrc(n, -1);  // last diagonal triplet of each row
  std::vector<double> dsum(n, 0.0);
  for (size_t k = 0; k < t.size(); ++k)
    if (t[k].from == t[k].to) {
      dsum[t[k].from] += t[k].rate;
      dsrc[t[k].from] = static_cast<int>(k);
    }
  auto column = [&](int o) { return o < 0 ? -1 - o : t[o].to; };
  long long repeated = 0;
  CsrUsePlainValues(A);
  A.col.clear();
  A.val.clear();
  A.col.reserve(cap);
  A.val.reserve(cap);
  A.diag.assign(n, 0);
  int start = 0;
  for (int i = 0; i < n; ++i) {
    const int end = A.ptr[i + 1];
    std::stable_sort(order.begin() + start, order.begin() + end,
                     [&](int a, int b) { return column(a) < column(b); });
    A.ptr[i] = static_cast<int>(A.col.size());
    for (int k = start; k < end; ++k) {
      const int o = order[k], c = column(o);
      if (o < 0) {
        A.diag[i] = static_cast<int>(A.col.size());
        A.col.push_back(c);
        A.val.push_back(dsrc[i] < 0 ? 0.0 : dup == CsrDuplicates::kAdd ? dsum[i] : t[dsrc[i]].rate);
        continue;
      }
      if (static_cast<int>(A.col.size()) > A.ptr[i] && A.col.back() == c) {
        ++repeated;
        A.val.back() = dup == CsrDuplicates::kAdd ? A.val.back() + t[o].rate : t[o].rate;
        continue;
      }
      A.col.push_back(c);
      A.val.push_back(t[o].rate);
    }
    start = end;
  }
  A.ptr[n] = static_cast<int>(A.col.size());
  A.col.shrink_to_fit();
  A.val.shrink_to_fit();
  A.tabled = false;
  CsrUseValueTable(A);
  return repeated;
}

void CsrSetGeneratorDiagonal(CsrMatrix& Q) {
  std::vector<double> d(Q.n);
  for (int i = 0; i < Q.n; ++i) {
    double s = 0.0;
    for (int e = Q.ptr[i]; e < Q.ptr[i + 1]; ++e)
      if (e != Q.diag[i]) s += Q.Value(i, e);
    d[i] = -s;
  }
  CsrSetDiagonal(Q, d);
}

void CsrTranspose(const CsrMatrix& A, CsrMatrix& T) {
  const int n = A.n;
  T.n = n;
  T.ptr.assign(n + 1, 0);
  for (int e = 0; e < A.ptr[n]; ++e) ++T.ptr[A.col[e] + 1];
  for (int i = 0; i < n; ++i) T.ptr[i + 1] += T.ptr[i];
  T.col.resize(A.col.size());
  T.diag.assign(n, 0);
  // The same form as A: the off-diagonal entries stay off the diagonal.
  T.tabled = A.tabled;
  T.val.resize(A.val.size());
  T.vix.resize(A.vix.size());
  T.table = A.table;
  T.tableDiag = A.tableDiag;
  std::vector<int> next(T.ptr.begin(), T.ptr.end() - 1);
  for (int i = 0; i < n; ++i)  // rows in order: every column of T fills in increasing order
    for (int e = A.ptr[i]; e < A.ptr[i + 1]; ++e) {
      const int p = next[A.col[e]]++;
      T.col[p] = i;
      if (A.tabled)
        T.vix[p] = A.vix[e];
      else
        T.val[p] = A.val[e];
      if (A.col[e] == i) T.diag[i] = p;
    }
}

void CsrMul(const CsrMatrix& A, const double* x, double* y) {
  // Rows are independent: each keeps its own sum in the order of its entries.
  const long long blocks = (A.n + kRowBlock - 1) / kRowBlock;
  const int threads = ThreadsFor(blocks);
  CsrVisit(A, [&](const auto& M) {
    // The row's lambda reads copies local to this one: clang's OpenMP
    // outlining cannot reach the enclosing function's parameters from it.
    const double* xs = x;
    double* ys = y;
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int i = 0; i < M.n; ++i) {
      double s = 0.0;
      M.Row(i, [&](int, int c, double v) { s += v * xs[c]; });
      ys[i] = s;
    }
  });
}

void CsrMulTransposed(const CsrMatrix& A, const double* x, double* y) {
  std::fill(y, y + A.n, 0.0);
  CsrVisit(A, [&](const auto& M) {
    for (int i = 0; i < M.n; ++i) {
      const double xi = x[i];
      if (xi == 0.0) continue;
      M.Row(i, [&](int, int c, double v) { y[c] += v * xi; });
    }
  });
}

double CsrMaxInRate(const CsrMatrix& Q) {
  std::vector<double> in(Q.n, 0.0);
  for (int i = 0; i < Q.n; ++i)
    for (int e = Q.ptr[i]; e < Q.ptr[i + 1]; ++e)
      if (Q.col[e] != i) in[Q.col[e]] += Q.Value(i, e);
  double m = 0.0;
  for (double v : in) m = std::max(m, v);
  return m;
}

double CsrMaxExitRate(const CsrMatrix& Q) {
  double m = 0.0;
  for (int i = 0; i < Q.n; ++i) m = std::max(m, -Q.Diagonal(i));
  return m;
}

long long CsrBytes(const CsrMatrix& A) {
  return static_cast<long long>(A.ptr.capacity() + A.col.capacity() + A.diag.capacity()) * sizeof(int) +
         static_cast<long long>(A.val.capacity() + A.table.capacity()) * sizeof(double) +
         static_cast<long long>(A.vix.capacity()) * sizeof(std::uint16_t);
}
