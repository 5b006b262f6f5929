// Distribution of the accumulated reward by the forward recursion of mirelt:
// Pr(reward accumulated in [0, t] / t <= x).
#pragma once

#include "cmx.h"
#include "csr.h"
#include "cvec.h"
#include "kestrum.h"  // getN

// 1 when classes[k] equals R[j] exactly, else 0.
int ieqcs(int k, int j, const cvec& R, const cvec& classes);

// classes[k] - R[j].
double omega(int k, int j, const cvec& R, const cvec& classes);

// roundoff (when given) receives the absolute sum of the summed coefficients
// times the unit roundoff: the rounding error of the final sums. It does not
// see cancellation inside the recursion, so it is a lower bound only.
// The Poisson terms are summed up to gettail(q·t, kKernelTail). Not a number
// when q·t has no such point.
double mirelt(const cmx& P, const cvec& R, const cvec& classes, const cvec& P0,
              double t, double x, double q);
double mirelt(const CsrMatrix& P, const cvec& R, const cvec& classes, const cvec& P0,
              double t, double x, double q, double* roundoff = nullptr);
