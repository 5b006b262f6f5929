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

#include <cstdint>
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
