// Bounds of a distribution function from the first moments of the
// distribution (Chebyshev-Markov-Stieltjes bounds through the principal
// representation with the largest mass at the point of interest).
#pragma once

// Largest number of moments used; also the size of the work buffers.
constexpr int kMaxMoments = 21;

// Dense matrix stored column by column; indices outside the matrix reach a
// dummy element that reads 0 and swallows writes.
template <class T>
class TMatrix {
 public:
  int rows;
  int cols;
  T* data;
  T dummy;

  TMatrix(int rows, int cols);  // non-positive size: message, exit status -1
  TMatrix(const TMatrix& other);
  TMatrix& operator=(const TMatrix&) = delete;
  ~TMatrix();

  T& operator()(int i, int j);
  // Determinant by LU decomposition with row pivoting; 0 when not square.
  T Det() const;
};

// Writes the four bounds at x for the distribution with moments
// M[0..n-1] (M[i] = E[X^i]) whose support lies in [a, b]:
// le >= Pr(X <= x), lt <= Pr(X < x), ge >= Pr(X >= x), gt <= Pr(X > x).
void Gaugent(int n, const double* M, double x, double a, double b, double& le, double& lt,
             double& ge, double& gt);

// Moments of scale*X + shift from those of X: out[i] for i < n (n <= 21).
void MoveMoments(int n, const double* in, double* out, double scale, double shift);

// 0 when the Hankel matrices of mu[0..k-1] are all positive definite (k odd),
// 1 otherwise.
int CheckMoments1(int k, const double* mu);

// Largest mass at the origin compatible with the moments mu[0..k-1] (k odd),
// or 2 when it cannot be formed.
double Mass1(int k, const double* mu);

// The k/2 support points and weights of the discrete distribution matching
// mu[0..k-2] whose points are the zeros of the orthogonal polynomial of
// degree k/2. Returns 0, or -1 when the zeros could not all be found (the
// points are then undefined).
int DiscreteConstruction(int k, const double* mu, double* points, double* weights);

// Solves sum_i w[i] * x[i]^j = q[j], j = 0 .. n-1; a weight whose point
// coincides with another one becomes -1.
void Vandermonde(int n, const double* x, double* w, const double* q);

double Factorial(int n);          // n!, 1 for n < 2
double Binomial(int n, int k);    // n! / ((n-k)! k!)

// One line of Gaugent's input: "x a b m0 m1 ...", fields separated by blanks
// (spaces or tabs). At most 17 moments are used; a moment field that is not
// a number ends the list.
struct GaugentCase {
  double x = 0, a = 0, b = 0;
  int n = 0;  // moments read
  double moments[kMaxMoments] = {};
};

// True for a line with nothing but blanks, which carries no case.
bool GaugentBlankLine(const char* line);
// Reads a line; false with the reason in *why when it is no valid case
// (a field that is not a finite number, a > b, m0 missing or not exactly 1).
bool GaugentParseLine(const char* line, GaugentCase& c, const char** why);
