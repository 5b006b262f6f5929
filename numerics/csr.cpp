#include "csr.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include <sys/mman.h>

#include "pages.h"
#include "threads.h"

namespace {

std::uint64_t Bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

constexpr int kTableLog = 17;  // twice the largest table: short probes
constexpr std::size_t kTableSlots = std::size_t{1} << kTableLog;

const long long kReleaseValues = (1 << 20) / sizeof(double);  // values given back at a time

// The diagonal part of A's table from the values d: false (and A as it was)
// when they do not fit beside the off-diagonal part.
bool TableDiagonal(CsrMatrix& A, const std::vector<double>& d) {
  CsrValueTable t(kCsrTableSize - A.tableDiag);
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

CsrValueTable::CsrValueTable(int room) : room_(room), slot_(kTableSlots, -1) {}

int CsrValueTable::Find(double v) {
  const std::uint64_t b = Bits(v);
  if (b == lastBits_ && last_ >= 0) return last_;  // rates come in runs
  std::uint64_t h = (b ^ (b >> 29)) * 0x9E3779B97F4A7C15ull;
  for (std::size_t s = h >> (64 - kTableLog);; s = (s + 1) & (kTableSlots - 1)) {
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

TripletList& TripletList::operator=(const TripletList& o) {
  if (this == &o) return *this;
  TripletList copy;
  for (std::size_t k = 0; k < o.size(); ++k) copy.push_back(o[k]);
  return *this = std::move(copy);
}

void CsrUnmap::operator()(void* p) const { munmap(p, bytes); }

// Fails as operator new does: the new-handler is asked until it gives up.
// With populate the pages come mapped at once: a block after the first is
// filled to its end, and one call costs less than a fault for each (a third
// of the loader's system time at 10^6 states). The first block is left to
// fault page by page: a small model touches a few of its pages only, and
// the fuzzers load thousands of small models a second.
template <class T>
TripletList::Pages<T> TripletList::MapPages(bool populate) {
  const std::size_t bytes = kBlock * sizeof(T);
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0);
  for (;;) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p != MAP_FAILED) return Pages<T>(static_cast<T*>(p), CsrUnmap{bytes});
    std::new_handler h = std::get_new_handler();
    if (h == nullptr) throw std::bad_alloc();
    h();
  }
}

void TripletList::push_back(const Triplet& t) {
  const std::size_t i = size_ & (kBlock - 1);
  if (i == 0) {
    auto b = std::make_unique<Block>();
    const bool populate = !blocks_.empty();
    b->from = MapPages<int>(populate);
    b->to = MapPages<int>(populate);
    if (plain_)
      b->val = MapPages<double>(populate);
    else
      b->vix = MapPages<std::uint16_t>(populate);
    blocks_.push_back(std::move(b));
  }
  Block& b = *blocks_.back();
  b.from[i] = t.from;
  b.to[i] = t.to;
  if (!plain_) {
    if (!table_) table_ = std::make_unique<CsrValueTable>(kCsrTableSize);
    const int k = table_->Find(t.rate);
    if (k >= 0) {
      b.vix[i] = static_cast<std::uint16_t>(k);
      ++size_;
      return;
    }
    UsePlainValues();
  }
  b.val[i] = t.rate;
  ++size_;
}

// A value beyond the table's room: every block holds its values from now on.
void TripletList::UsePlainValues() {
  for (std::size_t k = 0; k < blocks_.size(); ++k) {
    Block& b = *blocks_[k];
    if (!b.vix) continue;  // given back already
    const std::size_t used = std::min(kBlock, size_ - k * kBlock);
    b.val = MapPages<double>(k > 0);
    for (std::size_t i = 0; i < used; ++i) b.val[i] = table_->Values()[b.vix[i]];
    b.vix.reset();
  }
  plain_ = true;
}

void TripletList::ReleaseBelow(std::size_t k) {
  for (std::size_t b = 0; b < blocks_.size() && (b + 1) * kBlock <= k; ++b) {
    if (!blocks_[b]) continue;
    blocks_[b]->from.reset();
    blocks_[b]->to.reset();
    blocks_[b]->vix.reset();
    blocks_[b]->val.reset();
  }
}

// The diagonal values are tabled first; then the off-diagonal ones in entry
// order, the pages of values already replaced given back as it goes, so that
// the values and their indices are not held whole side by side. A value that
// finds no room writes the given-back values again from the table.
bool CsrUseValueTable(CsrMatrix& A) {
  if (A.tabled) return true;
  const long long nnz = A.Entries();
  CsrValueTable dt(kCsrTableSize);
  std::vector<std::uint16_t> vix(static_cast<std::size_t>(nnz), 0);
  for (int i = 0; i < A.n; ++i) {
    const int k = dt.Find(A.val[A.diag[i]]);
    if (k < 0) return false;
    vix[A.diag[i]] = static_cast<std::uint16_t>(k);
  }
  CsrValueTable t(kCsrTableSize - static_cast<int>(dt.Values().size()));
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

namespace {

template <class List>
long long FromTriplets(int n, const List& t, CsrMatrix& A, CsrDuplicates dup) {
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

}  // namespace

long long CsrFromTriplets(int n, const std::vector<Triplet>& t, CsrMatrix& A, CsrDuplicates dup) {
  return FromTriplets(n, t, A, dup);
}

long long CsrFromTriplets(int n, const TripletList& t, CsrMatrix& A, CsrDuplicates dup) {
  return FromTriplets(n, t, A, dup);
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

namespace {

bool RowsInOrder(const TripletList& t) {
  for (std::size_t k = 1; k < t.size(); ++k)
    if (t[k].from < t[k - 1].from) return false;
  return true;
}

// One row in column order: the diagonal slot at dpos, a repeated position
// kept once with its later rate.
struct OrderedRow {
  std::vector<Triplet> in;
  std::vector<int> col;
  std::vector<double> val;
  int dpos = -1;

  void Compress(int i, CsrDiagonal diagonal) {
    std::stable_sort(in.begin(), in.end(), [](const Triplet& a, const Triplet& b) { return a.to < b.to; });
    col.clear();
    val.clear();
    dpos = -1;
    for (std::size_t r = 0; r < in.size(); ++r) {
      if (r + 1 < in.size() && in[r + 1].to == in[r].to) continue;  // the later rate wins
      if (dpos < 0 && in[r].to > i) Push(i, 0.0);
      if (in[r].to == i) dpos = static_cast<int>(col.size());
      col.push_back(in[r].to);
      val.push_back(in[r].rate);
    }
    if (dpos < 0) Push(i, 0.0);
    if (diagonal == CsrDiagonal::kGenerator) {
      double s = 0.0;  // in column order, the diagonal included
      for (double v : val) s += v;
      val[dpos] = 0.0 - s;
    }
  }
  void Push(int i, double v) {
    dpos = static_cast<int>(col.size());
    col.push_back(i);
    val.push_back(v);
  }
};

}  // namespace

// The off-diagonal values and the diagonal ones are tabled apart as the rows
// come (the diagonal indices are moved behind the off-diagonal part at the
// end); the first row that would take the two beyond kCsrTableSize together
// writes the rows before it out with a value per entry, and the plain form
// goes on from there.
namespace {

bool FromOrderedRows(int n, const TripletList& t, CsrMatrix& A, CsrDiagonal diagonal, TripletList* release) {
  if (!RowsInOrder(t)) return false;
  A = CsrMatrix();
  A.n = n;
  A.ptr.assign(n + 1, 0);
  A.diag.assign(n, 0);
  const std::size_t cap = t.size() + static_cast<std::size_t>(n);
  A.col.reserve(cap);
  A.vix.reserve(cap);
  CsrValueTable off(kCsrTableSize), dia(kCsrTableSize);
  bool tabled = true;
  OrderedRow row;
  std::vector<std::uint16_t> found;
  std::size_t k = 0, released = 0;
  for (int i = 0; i < n; ++i) {
    const int start = static_cast<int>(A.col.size());
    A.ptr[i] = start;
    row.in.clear();
    while (k < t.size() && t[k].from == i) row.in.push_back(t[k++]);
    row.Compress(i, diagonal);
    A.diag[i] = start + row.dpos;
    if (tabled) {
      found.clear();
      for (std::size_t j = 0; j < row.val.size(); ++j) {
        const int f = static_cast<int>(j) == row.dpos ? dia.Find(row.val[j]) : off.Find(row.val[j]);
        if (f < 0 || off.Size() + dia.Size() > kCsrTableSize) break;
        found.push_back(static_cast<std::uint16_t>(f));
      }
      if (found.size() == row.val.size()) {
        A.vix.insert(A.vix.end(), found.begin(), found.end());
      } else {  // too many distinct values: a value per entry from here on
        A.val.reserve(cap);
        A.val.resize(static_cast<std::size_t>(start));
        for (int r = 0; r < i; ++r)
          for (int e = A.ptr[r]; e < A.ptr[r + 1]; ++e)
            A.val[e] = e == A.diag[r] ? dia.Values()[A.vix[e]] : off.Values()[A.vix[e]];
        std::vector<std::uint16_t>().swap(A.vix);
        tabled = false;
      }
    }
    if (!tabled) A.val.insert(A.val.end(), row.val.begin(), row.val.end());
    A.col.insert(A.col.end(), row.col.begin(), row.col.end());
    if (release && k - released >= TripletList::kBlock) {
      release->ReleaseBelow(k);
      released = k;
    }
  }
  A.ptr[n] = static_cast<int>(A.col.size());
  if (A.col.size() != A.col.capacity()) A.col.shrink_to_fit();
  if (tabled) {
    if (A.vix.size() != A.vix.capacity()) A.vix.shrink_to_fit();
    A.table = off.Values();
    A.tableDiag = off.Size();
    A.table.insert(A.table.end(), dia.Values().begin(), dia.Values().end());
    for (int i = 0; i < n; ++i) A.vix[A.diag[i]] = static_cast<std::uint16_t>(A.vix[A.diag[i]] + A.tableDiag);
    A.tabled = true;
  } else if (A.val.size() != A.val.capacity()) {
    A.val.shrink_to_fit();
  }
  return true;
}

}  // namespace

bool CsrFromOrderedRows(int n, const TripletList& t, CsrMatrix& A, CsrDiagonal diagonal) {
  return FromOrderedRows(n, t, A, diagonal, nullptr);
}

bool CsrFromOrderedRows(int n, TripletList&& t, CsrMatrix& A, CsrDiagonal diagonal) {
  if (!FromOrderedRows(n, t, A, diagonal, &t)) return false;
  t.clear();
  return true;
}
