// The command line of kestrum and mirelt: read a Markov reward model, compute
// Pr(accumulated reward <= level) on a grid of levels, write one line per level.
#pragma once

#include <vector>

#include "csr.h"
#include "cvec.h"
#include "distchoice.h"

// One value of the distribution function per call: (P, R, classes, P0, t,
// level per unit of time, q, estimate of the rounding error).
using distkernel = double (*)(const CsrMatrix&, const cvec&, const cvec&, const cvec&, double,
                              double, double, double*);

// Runs the whole program; returns the exit status. growth tells, per level,
// whether the kernel's recursion is worth running (see distchoice.h);
// kernelvectors, how many vectors over the states the kernel keeps per
// Poisson term.
int distmain(int argc, char** argv, const char* program, distkernel kernel, distgrowth growth,
             int (*kernelvectors)(const cvec& classes));

// The driver's steps without its command line and result file, for a host
// that holds the model itself: F[i] = Pr(reward in [0, t] <= levels[i])
// (levels per unit of time when normalized). Q is the generator (used up);
// an empty R or P0 gets the program's default. Returns 0, or the program's
// exit status after its message.
int distlevels(CsrMatrix& Q, const cvec& R, const cvec& P0, double t,
               const std::vector<double>& levels, bool normalized, const char* program,
               distkernel kernel, distgrowth growth, int (*kernelvectors)(const cvec& classes),
               std::vector<double>& F);

// The same for -quantile: X[i] = the smallest level x with
// Pr(reward <= x) >= probs[i] (per unit of time when normalized).
int distquantiles(CsrMatrix& Q, const cvec& R, const cvec& P0, double t,
                  const std::vector<double>& probs, bool normalized, const char* program,
                  distkernel kernel, distgrowth growth, int (*kernelvectors)(const cvec& classes),
                  std::vector<double>& X);
