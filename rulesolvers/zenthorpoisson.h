// Zenthor's names for the core's Poisson services (numerics/poisson.h). A
// file of their own: Gaugent has a Factorial of its own (a product), and a
// program that links both never pulls this one in unless it calls it.
#pragma once

// The truncation point of the scaled bound, written to stderr as " G=%d"
// like the moment tools' computeG.
int G_Calculation(double lambda, double d, int n, double eps);
// n! as exp(ln 1 + … + ln n).
double Factorial(int n);
// Poisson probability of k events with mean λ.
double PoissonDistribution(int k, double lambda);
