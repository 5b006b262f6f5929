// Distribution of the accumulated reward by a recursion without cancellation:
// Pr(reward accumulated in [0, t] / t <= y).
//
// The reward classes c[0] > c[1] > … > c[K-1] cut the levels into the pieces
// [c[j], c[j-1]), j = 1 … K-1. Given n jumps of the uniformized chain, the
// distribution from start state s is, on piece j with x = (y - c[j]) /
// (c[j-1] - c[j]), the polynomial
//   F_n(s, y) = sum over k = 0 … n of C(n, k) x^k (1 - x)^(n-k) b_s^j(n, k),
// and the coefficients b follow from P·b(n - 1, ·) by convex combinations, so
// every one of them is a probability and no sum cancels: the result is as
// accurate at q·t = 1000 as at q·t = 1. This is the stable recursion the
// distribution tools fall back on where their own recursions cancel.
#pragma once

#include "cmx.h"
#include "csr.h"
#include "cvec.h"

// P: uniformized transition matrix, classes: distinct rates of R descending,
// q: uniformization rate (all as left by preproc). Fills out[i] with the
// probability for level ys[i] (per unit of time), i < count, in one pass
// over the jumps: the coefficients do not depend on the level. Levels below
// the smallest rate give 0, levels at or above the largest give 1, and a
// state whose rate equals the level counts as not above it.
// progress (when given) is called after every jump with the jumps done and
// their total, for a caller that shows a long pass moving.
struct distprogress {
  void (*report)(void* context, int done, int total);
  void* context;
};
// Every value, and its complement 1 - F in outc[i] (when given), is within a
// relative 1e-12 (plus rounding) of the truth, or 1e-19 absolute: the
// probability nearer to 0 is summed directly (1 - F in a second pass over the
// jumps, for the levels where F is within 1e-4 of 1), and a level's sum ends
// at the first jump count whose Poisson tail is that small against the value
// summed so far.
void bernsteindist_levels(const CsrMatrix& P, const cvec& R, const cvec& classes, const cvec& P0,
                          double t, double q, int count, const double* ys, double* out,
                          const distprogress* progress = nullptr, double* outc = nullptr);

// The most jumps a pass may sum for q·t = lambda (-1 when there is no such
// point): the states further from the start than this take no part.
int bernsteinjumps(double lambda);

// Bytes of the coefficients a pass keeps over the chain P started from P0,
// for that many pieces (classes - 1) and G jumps: after n jumps only the
// states within G - n jumps of the start hold coefficients, n + 1 per piece.
double bernsteinbytes(const CsrMatrix& P, const cvec& P0, int pieces, int G);

// The same for one level.
double bernsteindist(const CsrMatrix& P, const cvec& R, const cvec& classes, const cvec& P0,
                     double t, double y, double q);
double bernsteindist(const cmx& P, const cvec& R, const cvec& classes, const cvec& P0,
                     double t, double y, double q);
