// Distribution bounds from moments. For every odd number k = 2d + 1 of
// moments the distribution of X - x is split into the largest mass m that
// can sit at 0 and a residual carried by d points (the zeros of the
// orthogonal polynomial of the residual); the masses below and above 0 of
// that principal representation bound the distribution function at x.
#include "gaugent.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "rpoly.h"
#include "console.h"

// ---------------------------------------------------------------- TMatrix

template <class T>
TMatrix<T>::TMatrix(int r, int c) : rows(r), cols(c), data(nullptr), dummy(0) {
  if (r <= 0 || c <= 0) Abort("Invalid size of matrix");
  std::size_t size = static_cast<std::size_t>(r) * static_cast<std::size_t>(c);
  data = new T[size]();
}

template <class T>
TMatrix<T>::TMatrix(const TMatrix& other)
    : rows(other.rows), cols(other.cols), data(nullptr), dummy(0) {
  std::size_t size = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  data = new T[size];
  for (std::size_t i = 0; i < size; i++) data[i] = other.data[i];
}

template <class T>
TMatrix<T>::~TMatrix() {
  delete[] data;
}

template <class T>
T& TMatrix<T>::operator()(int i, int j) {
  if (i < 0 || i >= rows || j < 0 || j >= cols) {
    dummy = 0;
    return dummy;
  }
  return data[i + static_cast<std::size_t>(j) * rows];
}

namespace {

template <class T>
void SwapRows(TMatrix<T>& A, int r1, int r2) {
  for (int j = 0; j < A.cols; j++) {
    T t = A(r1, j);
    A(r1, j) = A(r2, j);
    A(r2, j) = t;
  }
}

// Row in from..n-1 with the largest |A(row, col)|, the first one on ties.
template <class T>
int PivotRow(TMatrix<T>& A, int from, int col) {
  int best = from;
  for (int p = from + 1; p < A.rows; p++)
    if (std::fabs(A(p, col)) > std::fabs(A(best, col))) best = p;
  return best;
}

}  // namespace

// Left-looking LU (unit lower L below the diagonal, U on and above it).
// The pivot of column s is chosen after the column has been updated, so a
// zero pivot means that the whole remaining column vanished: a non-singular
// matrix never gives 0.
template <class T>
T TMatrix<T>::Det() const {
  if (rows != cols) return 0;
  int n = rows;
  TMatrix<T> A(*this);
  T sign = 1;
  for (int s = 0; s < n; s++) {
    for (int k = 1; k < n; k++) {  // U part (k <= s) and L part (k > s) of column s
      int top = (k <= s) ? k : s;
      T sum = A(k, s);
      for (int l = 0; l < top; l++) sum -= A(k, l) * A(l, s);
      A(k, s) = sum;
    }
    int p = PivotRow(A, s, s);
    if (p != s) {
      SwapRows(A, s, p);
      sign = -sign;
    }
    if (A(s, s) == 0) return 0;
    for (int k = s + 1; k < n; k++) A(k, s) /= A(s, s);
  }
  T det = sign;
  for (int i = 0; i < n; i++) det *= A(i, i);
  return det;
}

template class TMatrix<double>;

// ---------------------------------------------------------------- helpers

double Factorial(int n) {
  double f = 1.0;
  for (int i = 2; i <= n; i++) f *= i;
  return f;
}

double Binomial(int n, int k) { return Factorial(n) / (Factorial(n - k) * Factorial(k)); }

void MoveMoments(int n, const double* in, double* out, double scale, double shift) {
  if (n > kMaxMoments) n = kMaxMoments;
  if (n <= 0) return;
  double buffer[kMaxMoments];
  buffer[0] = in[0];
  for (int p = 1; p < n; p++) buffer[p] = std::pow(scale, p) * in[p];
  for (int i = 0; i < n; i++) {
    long double sum = 0.0L;
    for (int j = 0; j <= i; j++) {
      long double c = static_cast<long double>(Factorial(i)) *
                      (1.0L / (static_cast<long double>(Factorial(i - j)) * Factorial(j)));
      sum += c * buffer[j] * std::pow(shift, i - j);
    }
    out[i] = static_cast<double>(sum);
  }
}

namespace {

// Determinant of the s x s Hankel matrix with element (i, j) = v[i + j].
double HankelDet(int s, const double* v) {
  TMatrix<double> H(s, s);
  for (int i = 0; i < s; i++)
    for (int j = 0; j < s; j++) H(i, j) = v[i + j];
  return H.Det();
}

}  // namespace

// Rounding turns the vanishing determinants of moments with too few support
// points into tiny numbers of either sign. Besides det > 0, every pivot
// det(H_s) / det(H_(s-1)) (the squared norm of the monic orthogonal
// polynomial of degree s - 1) must therefore exceed this fraction of its
// diagonal element mu[2s - 2]; otherwise the matrices count as singular.
const double kPivotFloor = 1e-11;

int CheckMoments1(int k, const double* mu) {
  if (k % 2 == 0 || k < 1 || k > kMaxMoments) return 1;
  int top = (k - 1) / 2 + 1;
  double det[kMaxMoments + 1];
  det[0] = 1.0;
  for (int s = top; s >= 1; s--) {
    det[s] = HankelDet(s, mu);
    if (!(det[s] > 0.0)) return 1;
  }
  for (int s = 1; s <= top; s++)
    if (!(det[s] / det[s - 1] > kPivotFloor * mu[2 * s - 2])) return 1;
  return 0;
}

double Mass1(int k, const double* mu) {
  if (k % 2 == 0 || k < 3 || k > kMaxMoments) return 2.0;
  double d1 = HankelDet((k + 1) / 2, mu);
  double d2 = HankelDet((k - 1) / 2, mu + 2);
  return (d2 != 0.0) ? d1 / d2 : 2.0;
}

void Vandermonde(int n, const double* x, double* w, const double* q) {
  if (n < 1) return;
  if (n == 1) {
    w[0] = q[0];
    return;
  }
  // c[j]: coefficient of t^j of the master polynomial prod_i (t - x[i])
  std::vector<double> c(n + 1, 0.0);
  c[0] = -x[0];
  c[1] = 1.0;
  for (int i = 1; i < n; i++) {
    for (int j = i + 1; j >= 1; j--) c[j] = c[j - 1] - x[i] * c[j];
    c[0] = -x[i] * c[0];
  }
  for (int i = 0; i < n; i++) {
    // quotient b_j of master / (t - x[i]) from the top; s = sum q_j b_j,
    // tval = quotient at x[i] (zero only when x[i] is a repeated point)
    double bj = 1.0;
    double s = q[n - 1];
    double tval = 1.0;
    for (int j = n - 1; j >= 1; j--) {
      bj = c[j] + x[i] * bj;
      s += q[j - 1] * bj;
      tval = tval * x[i] + bj;
    }
    w[i] = (tval != 0.0) ? s * (1.0 / tval) : -1.0;
  }
}

int DiscreteConstruction(int k, const double* mu, double* points, double* weights) {
  if (k == 1) {
    points[0] = 0.0;
    weights[0] = mu[0];
    return 0;
  }
  int d = k / 2;
  if (d < 1 || 2 * d > kMaxMoments) return -1;
  // coefficient of t^p: (-1)^p det A_p, A_p the rows mu[i + j], j != p
  double coef[kMaxMoments];
  for (int p = d; p >= 0; p--) {
    TMatrix<double> A(d, d);
    for (int i = 0; i < d; i++)
      for (int j = 0, col = 0; j <= d; j++)
        if (j != p) A(i, col++) = mu[i + j];
    coef[d - p] = ((p % 2) ? -1.0 : 1.0) * A.Det();
  }
  double zr[kMaxMoments], zi[kMaxMoments];
  int found = rpoly(coef, d, zr, zi);
  // -1 with a non-zero leading coefficient: every zero lies at the origin
  // and all were stored; any other shortfall leaves the points undefined.
  bool complete = (found == d) || (found == -1 && coef[0] != 0.0);
  if (!complete) return -1;
  for (int i = 0; i < d; i++) points[i] = zr[i];
  Vandermonde(d, points, weights, mu);
  return 0;
}

// ---------------------------------------------------------------- Gaugent

namespace {

struct Bounds {
  double le, lt, ge, gt;
};

// Record of one odd k from the residual points z (relative to x), their
// weights w and the mass m at x; false when the weights do not add up.
bool BoundsFromRepresentation(int d, const double* z, const double* w, double m, Bounds* r) {
  double zmax = -1e200, zmin = 1e200;
  for (int i = 0; i < d; i++) {
    if (z[i] > zmax) zmax = z[i];
    if (z[i] < zmin) zmin = z[i];
  }
  if (zmax < 0.0) {  // all other mass lies below x
    *r = {1.0, 1.0 - m, m, 0.0};
    return true;
  }
  if (zmin > 0.0) {  // all other mass lies above x
    *r = {m, 0.0, 1.0, 1.0 - m};
    return true;
  }
  // a negative weight spoils the sum for good
  double sum = 0.0, below = 0.0, above = 0.0;
  for (int i = 0; i < d; i++) sum = (w[i] < 0.0) ? -1e200 : sum + w[i];
  if (!(std::fabs(m + sum - 1.0) <= 1e-10)) return false;
  for (int i = 0; i < d; i++) {  // a point exactly at x counts in neither
    if (z[i] < 0.0) below += w[i];
    if (z[i] > 0.0) above += w[i];
  }
  *r = {m + below, below, m + above, above};
  return true;
}

}  // namespace

void Gaugent(int n, const double* M, double x, double a, double b, double& le, double& lt,
             double& ge, double& gt) {
  le = 1.0, lt = 0.0, ge = 1.0, gt = 0.0;
  if (n < 2 || M[0] != 1.0) return;
  if (n > kMaxMoments) n = kMaxMoments;
  if (x < a) {
    le = 0.0, lt = 0.0, ge = 1.0, gt = 1.0;
    return;
  }
  if (x > b) {
    le = 1.0, lt = 1.0, ge = 0.0, gt = 0.0;
    return;
  }
  Bounds records[kMaxMoments];
  for (int i = 0; i < n; i++) records[i] = {1.0, 0.0, 1.0, 0.0};
  double mu[kMaxMoments];
  MoveMoments(n, M, mu, 1.0, -x);
  for (int k = 3; k <= n; k += 2) {
    mu[0] = 1.0;
    if (CheckMoments1(k, mu) != 0) continue;
    double m = Mass1(k, mu);
    if (!(m > 0.0 && m < 1.0)) continue;
    mu[0] = 1.0 - m;
    double z[kMaxMoments], w[kMaxMoments];
    if (DiscreteConstruction(k, mu, z, w) != 0) continue;
    Bounds r;
    if (BoundsFromRepresentation((k - 1) / 2, z, w, m, &r)) records[k - 1] = r;
  }
  for (int i = 0; i < n; i++) {
    if (records[i].le < le) le = records[i].le;
    if (records[i].lt > lt) lt = records[i].lt;
    if (records[i].ge < ge) ge = records[i].ge;
    if (records[i].gt > gt) gt = records[i].gt;
  }
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next field of *p as a number; false when there is none or it is not a
// whole number field.
bool NextNumber(const char*& p, double& value, bool& present) {
  while (*p && IsBlank(*p)) ++p;
  present = *p != '\0';
  if (!present) return false;
  const char* start = p;
  while (*p && !IsBlank(*p)) ++p;
  std::string field(start, p);
  return std::sscanf(field.c_str(), "%lg", &value) == 1;
}

}  // namespace

bool GaugentBlankLine(const char* line) {
  for (; *line; ++line)
    if (!IsBlank(*line)) return false;
  return true;
}

bool GaugentParseLine(const char* line, GaugentCase& c, const char** why) {
  const char* p = line;
  bool present = false;
  double* xab[3] = {&c.x, &c.a, &c.b};
  for (double* v : xab)
    if (!NextNumber(p, *v, present)) {
      *why = present ? "x, a or b is not a number" : "x, a or b is missing";
      return false;
    }
  if (!std::isfinite(c.x) || !std::isfinite(c.a) || !std::isfinite(c.b)) {
    *why = "x, a or b is not finite";
    return false;
  }
  if (c.a > c.b) {
    *why = "a is greater than b";
    return false;
  }
  // x, a, b and at most 17 moments are read.
  c.n = 0;
  while (c.n < 17 && NextNumber(p, c.moments[c.n], present)) {
    if (!std::isfinite(c.moments[c.n])) {
      *why = "a moment is not finite";
      return false;
    }
    ++c.n;
  }
  if (c.n == 0 || c.moments[0] != 1.0) {
    *why = "m0 is missing or not exactly 1";
    return false;
  }
  return true;
}
