// The one compressed sparse matrix every solver of the suite computes on:
// square, compressed rows, 32-bit indices, and one diagonal slot per row
// (value 0 when the state has no exit), so that uniformization and the
// generator's diagonal never change the structure.
//
// Values come in one of two forms, chosen once when the matrix is built.
// Chains built from rules have a handful of distinct rates (and so of exit
// rates), so when the distinct values number at most kCsrTableSize, an entry
// holds a 16-bit index into a table of them (6 bytes per entry instead of 12,
// and a product moves half the bytes). The diagonal slots index a part of the
// table of their own, so that uniformization changes them apart from the
// rates. Otherwise each entry holds its value. Both forms give the same value
// for every entry, bit for bit, and every kernel visits a row's entries in
// the same order in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

/* most distinct values (off-diagonal and diagonal) the table form holds */
constexpr int kCsrTableSize = 65536;

struct CsrMatrix {
  int n = 0;
  std::vector<int> ptr;     // n+1 row starts
  std::vector<int> col;     // column of each entry, increasing within a row
  std::vector<double> val;  // plain form: value of each entry
  std::vector<int> diag;    // position of the diagonal slot of each row
  // Table form (tabled): entry e has the value table[vix[e]]; the values of
  // the off-diagonal entries come first, those of the diagonal slots from
  // table[tableDiag] on.
  bool tabled = false;
  std::vector<std::uint16_t> vix;
  std::vector<double> table;
  int tableDiag = 0;

  /* value of entry e (of row i), in either form */
  double Value(int /*i*/, int e) const { return tabled ? table[vix[e]] : val[e]; }
  /* the diagonal value of row i, in either form */
  double Diagonal(int i) const { return Value(i, diag[i]); }
  /* number of stored entries, the diagonal slots included */
  long long Entries() const { return n > 0 ? ptr[n] : 0; }
};

// Read-only views of the two forms for the kernels: Row(i, f) calls
// f(e, column, value) for the entries of row i in increasing column order.
// A kernel written once over a view runs on either form through CsrVisit.
struct CsrPlainView {
  int n;
  const int* ptr;
  const int* col;
  const double* val;
  explicit CsrPlainView(const CsrMatrix& A) : n(A.n), ptr(A.ptr.data()), col(A.col.data()), val(A.val.data()) {}
  template <class F>
  void Row(int i, F&& f) const {
    for (int e = ptr[i], end = ptr[i + 1]; e < end; ++e) f(e, col[e], val[e]);
  }
  /* value of entry e */
  double At(int e) const { return val[e]; }
};

struct CsrTableView {
  int n;
  const int* ptr;
  const int* col;
  const std::uint16_t* vix;
  const double* table;
  explicit CsrTableView(const CsrMatrix& A)
      : n(A.n), ptr(A.ptr.data()), col(A.col.data()), vix(A.vix.data()), table(A.table.data()) {}
  template <class F>
  void Row(int i, F&& f) const {
    for (int e = ptr[i], end = ptr[i + 1]; e < end; ++e) f(e, col[e], table[vix[e]]);
  }
  /* value of entry e */
  double At(int e) const { return table[vix[e]]; }
};

/* k(view) with the view of A's form */
template <class K>
decltype(auto) CsrVisit(const CsrMatrix& A, K&& k) {
  if (A.tabled) return k(CsrTableView(A));
  return k(CsrPlainView(A));
}

// One matrix entry as it arrives from a reader: row from, column to.
struct Triplet {
  int from;
  int to;
  double rate;
};

// The distinct values met so far, by their bits (so 0 and −0, and every NaN,
// keep their own entry and come back exactly), in order of first arrival.
class CsrValueTable {
 public:
  explicit CsrValueTable(int room);
  // index of v in the table; −1 once the table would grow beyond its room
  int Find(double v);
  const std::vector<double>& Values() const { return values_; }
  int Size() const { return static_cast<int>(values_.size()); }

 private:
  int Remember(std::uint64_t b, int k) {
    lastBits_ = b;
    return last_ = k;
  }
  int room_;
  std::vector<int> slot_;
  std::vector<double> values_;
  std::uint64_t lastBits_ = 0;
  int last_ = -1;
};

// Gives mapped pages back to the system.
struct CsrUnmap {
  std::size_t bytes = 0;
  void operator()(void* p) const;
};

// Triplets as a reader collects them, 10 bytes each instead of 16: row and
// column, and a 16-bit index into a growing table of the distinct values
// (each entry holds its value once there are more than kCsrTableSize). They
// are kept in blocks of their own, so that the list grows without copying
// and gives its memory back block by block as it is used up.
class TripletList {
 public:
  static constexpr int kLogBlock = 16;
  static constexpr std::size_t kBlock = std::size_t{1} << kLogBlock;

  TripletList() = default;
  TripletList(TripletList&& o) noexcept { *this = std::move(o); }
  TripletList& operator=(TripletList&& o) noexcept {
    blocks_ = std::move(o.blocks_);
    table_ = std::move(o.table_);
    plain_ = std::exchange(o.plain_, false);
    size_ = std::exchange(o.size_, 0);
    o.blocks_.clear();
    return *this;
  }
  TripletList(const TripletList& o) { *this = o; }
  TripletList& operator=(const TripletList& o);

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return blocks_.size() * kBlock; }
  bool empty() const { return size_ == 0; }
  void reserve(std::size_t) {}  // the blocks come as they are needed
  void clear() { *this = TripletList(); }
  void push_back(const Triplet& t);
  Triplet operator[](std::size_t k) const {
    const Block& b = *blocks_[k >> kLogBlock];
    const std::size_t i = k & (kBlock - 1);
    return {b.from[i], b.to[i], b.val ? b.val[i] : table_->Values()[b.vix[i]]};
  }
  // Gives back the blocks that lie wholly below entry k; they must not be
  // read again.
  void ReleaseBelow(std::size_t k);

  class const_iterator {
   public:
    const_iterator(const TripletList* l, std::size_t k) : l_(l), k_(k) {}
    Triplet operator*() const { return (*l_)[k_]; }
    const_iterator& operator++() {
      ++k_;
      return *this;
    }
    bool operator!=(const const_iterator& o) const { return k_ != o.k_; }

   private:
    const TripletList* l_;
    std::size_t k_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  // The blocks are mapped pages of their own: given back, they leave the
  // process at once, whatever the allocator did with other sizes before.
  template <class T>
  using Pages = std::unique_ptr<T[], CsrUnmap>;
  template <class T>
  static Pages<T> MapPages(bool populate);
  struct Block {
    Pages<int> from, to;
    Pages<std::uint16_t> vix;
    Pages<double> val;  // instead of vix once the table is full
  };
  void UsePlainValues();
  std::vector<std::unique_ptr<Block>> blocks_;
  std::unique_ptr<CsrValueTable> table_;
  bool plain_ = false;
  std::size_t size_ = 0;
};

// What a second entry at the same position does.
enum class CsrDuplicates { kAdd, kReplace };

/* A = the n×n matrix of the triplets, built in time linear in their count
   (counting sort by row, then a sort of each short row); with kReplace the
   later triplet of a position wins. Diagonal triplets go to the diagonal
   slot; the count returned is of off-diagonal triplets that met an earlier
   one at their position. The triplets must lie in [0, n). The table form is
   taken when the values allow it. */
long long CsrFromTriplets(int n, const std::vector<Triplet>& t, CsrMatrix& A,
                          CsrDuplicates dup = CsrDuplicates::kAdd);
long long CsrFromTriplets(int n, const TripletList& t, CsrMatrix& A, CsrDuplicates dup = CsrDuplicates::kAdd);

// What the diagonal slot of a row built from ordered triplets holds: the
// rate of the row's diagonal triplet (0 without one), or the generator's
// diagonal, 0 − (the row's entries summed in column order, that rate among
// them).
enum class CsrDiagonal { kStored, kGenerator };

/* A = the n×n matrix of triplets that come grouped by row in increasing row
   order, a later triplet at a position replacing an earlier one. The table
   form is built as the rows are compressed (the values are never held one
   per entry when they fit). False (and A untouched) when the rows are not
   in order. The second form uses the triplets up: the blocks already
   compressed are given back as it goes, and t is empty afterwards. */
bool CsrFromOrderedRows(int n, const TripletList& t, CsrMatrix& A, CsrDiagonal diagonal);
bool CsrFromOrderedRows(int n, TripletList&& t, CsrMatrix& A, CsrDiagonal diagonal);

/* A plain matrix takes the table form when its distinct off-diagonal values
   and its distinct diagonal values number at most kCsrTableSize together
   (and keeps the plain form otherwise); the value array is given back. True
   when A is in the table form afterwards. */
bool CsrUseValueTable(CsrMatrix& A);

/* A in the plain form (a no-op when it is already) */
void CsrUsePlainValues(CsrMatrix& A);

/* every value of A times s, in either form */
void CsrScale(CsrMatrix& A, double s);

/* every diagonal value of A plus s, in either form */
void CsrAddToDiagonal(CsrMatrix& A, double s);

/* diagonal value of row i = d[i]; a table too small for them takes A to
   the plain form */
void CsrSetDiagonal(CsrMatrix& A, const std::vector<double>& d);

/* diagonal slot of every row = −(sum of its off-diagonal entries) */
void CsrSetGeneratorDiagonal(CsrMatrix& Q);

/* T = A' (T keeps a diagonal slot per row as well, and A's form) */
void CsrTranspose(const CsrMatrix& A, CsrMatrix& T);

/* y = A*x */
void CsrMul(const CsrMatrix& A, const double* x, double* y);

/* y = A'*x, i.e. y' = x'*A */
void CsrMulTransposed(const CsrMatrix& A, const double* x, double* y);

/* largest total off-diagonal rate into a state (column sum) */
double CsrMaxInRate(const CsrMatrix& Q);

/* largest exit rate: −(smallest diagonal entry), at least 0 */
double CsrMaxExitRate(const CsrMatrix& Q);

/* bytes held by the matrix's arrays */
long long CsrBytes(const CsrMatrix& A);
