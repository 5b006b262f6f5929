// The model as the distribution kernels take it: the uniformized chain in
// compressed rows, the reward classes, and the levels placed on the rates.
#pragma once

#include "cmx.h"
#include "csr.h"
#include "cvec.h"

// out = the leading n x n block of P, n = min(rows, cols): its non-zeros and
// the diagonal slot of every row.
void cmxtocsr(const cmx& P, CsrMatrix& out);

// Turns the generator Q into P = I + Q/q in place (Q stays the identity when
// no state has an exit), fills classes with the distinct reward rates of R
// (descending) and returns the rate q.
double preproc(CsrMatrix& Q, const cvec& R, cvec& classes);

// The level per unit of time for a user's level: level / t, or the level
// itself when normalized. A level that equals t times a class rate up to the
// rounding of decimal input (3.3 for t = 1.1 and rate 3) becomes that rate
// exactly, so that the kernels' comparisons with the rates hold as the user
// meant them.
double placelevel(double level, double t, bool normalized, const cvec& classes);
