// Zeros of a polynomial with real coefficients: the three-stage, complex-free
// iteration of Jenkins and Traub (shift polynomials, fixed shifts, then a
// quadratic or real variable-shift iteration).
#pragma once

// op: degree + 1 coefficients, highest power first (left unchanged).
// zeror, zeroi: room for degree values each; receive the zeros.
// Result: -1 for op[0] = 0 or when only zeros at the origin remain (those
// are stored); otherwise degree minus the number of zeros not found.
// Zeros at the origin come first, then the zeros in the order found; a pair
// from a quadratic factor is stored smaller-modulus part first.
// One call at a time: the iteration keeps its state in file-level storage.
int rpoly(const double* op, int degree, double* zeror, double* zeroi);

// The two zeros of a*z^2 + b1*z + cc, (sr, si) and (lr, li). For real zeros
// lr is the one of larger modulus; for a complex pair si > 0, li = -si.
void quad(double a, double b1, double cc, double* sr, double* si, double* lr, double* li);

// Divides p (degree n, highest power first) by z^2 + u*z + v: q receives the
// quotient in q[0..n-2]; q[n-1] = *b and q[n] = *a give the remainder
// b*(z + u) + a.
void quadsd(int n, const double* u, const double* v, const double* p, double* q, double* a,
            double* b);
