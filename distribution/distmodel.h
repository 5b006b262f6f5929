// The model as the distribution kernels take it: the uniformized chain in
// compressed rows, the reward classes, and the levels placed on the rates.
#pragma once

#include <vector>

#include "cmx.h"
#include "csr.h"
#include "cvec.h"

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

// How many vectors of n elements a block holds: about a megabyte, at least one.
int blockvectors(int n);

// Turns the generator Q into P = I + Q/q in place (Q stays the identity when
// no state has an exit), fills classes with the distinct reward rates of R
// (descending) and returns the rate q.
double preproc(CsrMatrix& Q, const cvec& R, cvec& classes);

// Keeps only the states that the first G jumps can reach from a state with
// P0 != 0 (in their order) and recomputes the classes from their rates.
// The sums over n <= G jumps are unchanged: a state n jumps away is needed
// for at most G - n more jumps, so the edge of the kept set is never crossed.
// The stored coefficients grow with states times classes, and a start in one
// corner of a large model reaches few of either. Returns the states kept.
int keepreachable(CsrMatrix& P, cvec& R, cvec& P0, cvec& classes, int G);

// The level per unit of time for a user's level: level / t, or the level
// itself when normalized. A level that equals t times a class rate up to the
// rounding of decimal input (3.3 for t = 1.1 and rate 3) becomes that rate
// exactly, so that the kernels' comparisons with the rates hold as the user
// meant them.
double placelevel(double level, double t, bool normalized, const cvec& classes);
