// The model as the distribution kernels take it: the uniformized chain in
// compressed rows, the reward classes, and the levels placed on the rates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "cmx.h"
#include "csr.h"
#include "cvec.h"
#include "threads.h"

// Smallest G >= floor(a) whose Poisson(a) mass beyond G is at most eps, by
// a bound on that tail itself (not on 1 minus the mass up to G), so that eps
// may be far below the rounding of 1: the truncation follows the size of the
// probability computed. 0 for a = 0; -1 when a is negative, not a number or
// at least 2^31, or eps is not positive.
int gettail(double a, double eps);

// The Poisson mass the two programs' own recursions leave out: small enough
// that a value they give is kept only where it is at least 1e10 times that.
constexpr double kKernelTail = 1e-15;

// tail[n] = the Poisson(a) mass beyond n, n = 0 … G, each summed from the
// far end (small terms first) and never formed as 1 minus a sum.
void poissontails(double a, int G, std::vector<double>& tail);

// out = the leading n x n block of P, n = min(rows, cols): its non-zeros and
// the diagonal slot of every row.
void cmxtocsr(const cmx& P, CsrMatrix& out);

// y(k) = A x(k) for the count vectors x(k) = x + k n, y(k) = y + k n: one
// pass over A for the whole block, which pays on small models where a
// product per vector costs more in loop overhead than in arithmetic. The
// block is turned state-major in scratch (resized to 2 count n) so that the
// innermost loop runs over contiguous elements.
void mulblock(const CsrMatrix& A, const double* x, double* y, int count,
              std::vector<double>& scratch);

// y(k)[i] = sum over j of A(i, j) x[k][j] for the first rows rows of A, k <
// count, y(k) = y + k rows: mulblock for vectors of their own lengths, each
// holding at least the first cols elements, which the rows' columns stay
// below. Each row sums its entries in their order, as CsrMul does.
void mulrows(const CsrMatrix& A, int rows, int cols, const double* const* x, double* y, int count,
             std::vector<double>& scratch);

// Threads for a product over the first rows rows of A with count vectors:
// blocks of kRowBlock rows, as many as the work justifies.
int rowthreads(const CsrMatrix& A, int rows, int count);

// Work (multiply-adds) below which a thread is not worth its start: the
// passes over a small model stay on one.
constexpr long long kMinThreadWork = 1 << 16;

// Runs body(first, last) over [0, count) (states, or positions in a list of
// states) in fixed chunks of kRowBlock, on as many threads as the chunks and
// the work (work per element) justify. A body that keeps every element's
// work to itself gives the same bits for any thread count.
template <class Body>
void chunked(std::size_t count, long long work, const Body& body) {
  const long long chunks = static_cast<long long>((count + kRowBlock - 1) / kRowBlock);
  const int threads = ThreadsFor(std::min(chunks, static_cast<long long>(count) * work / kMinThreadWork));
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
  for (long long c = 0; c < chunks; c++) {
    std::size_t first = static_cast<std::size_t>(c) * kRowBlock;
    body(first, std::min(count, first + kRowBlock));
  }
}

// How many vectors of n elements a block holds: about a megabyte, at least one.
int blockvectors(int n);

// Turns the generator Q into P = I + Q/q in place (Q stays the identity when
// no state has an exit), fills classes with the distinct reward rates of R
// (descending) and returns the rate q.
double preproc(CsrMatrix& Q, const cvec& R, cvec& classes);
// The same on a square dense generator, through the compressed one.
double preproc(cmx& Q, const cvec& R, cvec& classes);

// Keeps only the states that the first G jumps can reach from a state with
// P0 != 0 (in their order) and recomputes the classes from their rates.
// The sums over n <= G jumps are unchanged: a state n jumps away is needed
// for at most G - n more jumps, so the edge of the kept set is never crossed.
// The stored coefficients grow with states times classes, and a start in one
// corner of a large model reaches few of either. Returns the states kept.
// Jumps from the nearest start state (P0 != 0) to every state within G of
// them along non-zero entries; -1 for the others.
std::vector<int> jumpdistances(const CsrMatrix& P, const cvec& P0, int G);

int keepreachable(CsrMatrix& P, cvec& R, cvec& P0, cvec& classes, int G);

// The level per unit of time for a user's level: level / t, or the level
// itself when normalized. A level that equals t times a class rate up to the
// rounding of decimal input (3.3 for t = 1.1 and rate 3) becomes that rate
// exactly, so that the kernels' comparisons with the rates hold as the user
// meant them.
double placelevel(double level, double t, bool normalized, const cvec& classes);
