// Which evaluation computes a level: the program's own recursion where its
// rounding errors stay small, the stable (Bernstein) recursion elsewhere.
#pragma once

#include "cvec.h"

// log2 of the factor by which a kernel's recursion is expected to magnify
// rounding errors, for uniformization rate times time lambda and level y per
// unit of time: it grows with lambda and with the distance of the level from
// the rates the kernel sums from, over the smallest gap between the rates.
using distgrowth = double (*)(const cvec& classes, double lambda, double y);
double kestrumgrowth(const cvec& classes, double lambda, double y);
double mireltgrowth(const cvec& classes, double lambda, double y);

// Largest growth (log2) for which a kernel's value is trusted beforehand:
// 2^-52 magnified by 2^kMaxGrowth stays below 1e-10.
constexpr double kMaxGrowth = 18.0;

// Absolute error of a kernel's value: its own rounding estimate, or the
// magnification its growth (log2) stands for if larger, plus the Poisson
// mass it leaves out.
double kernelerror(double roundoff, double growth);

// Whether a kernel's value p with that absolute error is kept: the error is
// within a relative 1e-10 of both p and 1 - p, so that either probability is
// as accurate as the recursion without cancellation gives it.
bool kernelresultsound(double p, double error);
