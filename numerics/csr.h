// The one compressed sparse matrix every solver of the suite computes on:
// square, compressed rows, 32-bit indices, and one diagonal slot per row
// (value 0 when the state has no exit), so that uniformization and the
// generator's diagonal never change the structure.
#pragma once

#include <vector>

struct CsrMatrix {
  int n = 0;
  std::vector<int> ptr;     // n+1 row starts
  std::vector<int> col;     // column of each entry, increasing within a row
  std::vector<double> val;  // value of each entry
  std::vector<int> diag;    // position of the diagonal slot of each row
};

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
   one at their position. The triplets must lie in [0, n). */
long long CsrFromTriplets(int n, const std::vector<Triplet>& t, CsrMatrix& A,
                          CsrDuplicates dup = CsrDuplicates::kAdd);

/* diagonal slot of every row = −(sum of its off-diagonal entries) */
void CsrSetGeneratorDiagonal(CsrMatrix& Q);

/* T = A' (T keeps a diagonal slot per row as well) */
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
