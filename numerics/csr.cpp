#include "csr.h"

#include <algorithm>

#include "threads.h"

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
  return repeated;
}

void CsrSetGeneratorDiagonal(CsrMatrix& Q) {
  for (int i = 0; i < Q.n; ++i) {
    double s = 0.0;
    for (int e = Q.ptr[i]; e < Q.ptr[i + 1]; ++e)
      if (e != Q.diag[i]) s += Q.val[e];
    Q.val[Q.diag[i]] = -s;
  }
}

void CsrTranspose(const CsrMatrix& A, CsrMatrix& T) {
  const int n = A.n;
  T.n = n;
  T.ptr.assign(n + 1, 0);
  for (int e = 0; e < A.ptr[n]; ++e) ++T.ptr[A.col[e] + 1];
  for (int i = 0; i < n; ++i) T.ptr[i + 1] += T.ptr[i];
  T.col.resize(A.col.size());
  T.val.resize(A.val.size());
  T.diag.assign(n, 0);
  std::vector<int> next(T.ptr.begin(), T.ptr.end() - 1);
  for (int i = 0; i < n; ++i)  // rows in order: every column of T fills in increasing order
    for (int e = A.ptr[i]; e < A.ptr[i + 1]; ++e) {
      const int p = next[A.col[e]]++;
      T.col[p] = i;
      T.val[p] = A.val[e];
      if (A.col[e] == i) T.diag[i] = p;
    }
}

void CsrMul(const CsrMatrix& A, const double* x, double* y) {
  const int* ptr = A.ptr.data();
  const int* col = A.col.data();
  const double* val = A.val.data();
  // Rows are independent: each keeps its own sum in the order of its entries.
  const long long blocks = (A.n + kRowBlock - 1) / kRowBlock;
  const int threads = ThreadsFor(blocks);
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
  for (int i = 0; i < A.n; ++i) {
    double s = 0.0;
    for (int e = ptr[i]; e < ptr[i + 1]; ++e) s += val[e] * x[col[e]];
    y[i] = s;
  }
}

void CsrMulTransposed(const CsrMatrix& A, const double* x, double* y) {
  std::fill(y, y + A.n, 0.0);
  for (int i = 0; i < A.n; ++i) {
    const double xi = x[i];
    if (xi == 0.0) continue;
    for (int e = A.ptr[i]; e < A.ptr[i + 1]; ++e) y[A.col[e]] += A.val[e] * xi;
  }
}

double CsrMaxInRate(const CsrMatrix& Q) {
  std::vector<double> in(Q.n, 0.0);
  for (int i = 0; i < Q.n; ++i)
    for (int e = Q.ptr[i]; e < Q.ptr[i + 1]; ++e)
      if (Q.col[e] != i) in[Q.col[e]] += Q.val[e];
  double m = 0.0;
  for (double v : in) m = std::max(m, v);
  return m;
}

double CsrMaxExitRate(const CsrMatrix& Q) {
  double m = 0.0;
  for (int i = 0; i < Q.n; ++i) m = std::max(m, -Q.val[Q.diag[i]]);
  return m;
}

long long CsrBytes(const CsrMatrix& A) {
  return static_cast<long long>(A.ptr.capacity() + A.col.capacity() + A.diag.capacity()) * sizeof(int) +
         static_cast<long long>(A.val.capacity()) * sizeof(double);
}
