// Distribution of the accumulated reward by the backward recursion of
// kestrum: Pr(reward accumulated in [0, t] / t <= y).
#pragma once

#include "cmx.h"
#include "csr.h"
#include "cvec.h"

// Smallest N >= floor(a) whose Poisson(a) mass up to N is at least 1 - eps.
// -1 when a is negative, not a number, infinite or at least 2^31: no int
// holds the point then.
int getN(double a, double eps);

// C(n, k) through logarithms; 1 for k < 1.
double binom(int n, int k);

// Index of the class equal to R[s]; the class count when there is none.
int itsclass(int s, const cvec& R, const cvec& classes);

// out[i] = sum over j with R[j] == R[i] of P(i, j) * alpha[j].
void nextalpha(const cvec& alpha, const cmx& P, const cvec& R, cvec& out);
void nextalpha(const cvec& alpha, const CsrMatrix& P, const cvec& R, cvec& out);

// P: uniformized transition matrix, classes: distinct rates of R descending,
// q: uniformization rate (all as left by preproc). The terms of the final
// sums alternate in sign and grow quickly with q·t; roundoff (when given)
// receives their absolute sum times the unit roundoff, an estimate of the
// rounding error that has so far proved pessimistic by a factor of 1 to 10.
// The Poisson terms are summed up to gettail(q·t, kKernelTail). Not a number
// when q·t has no such point.
double kestrum(const cmx& P, const cvec& R, const cvec& classes, const cvec& P0,
               double t, double y, double q);
double kestrum(const CsrMatrix& P, const cvec& R, const cvec& classes, const cvec& P0,
               double t, double y, double q, double* roundoff = nullptr);
