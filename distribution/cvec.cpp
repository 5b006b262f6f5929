#include "cvec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console.h"

namespace {

// count doubles, all 0.0; null for an empty vector.
double* zeros(int count) {
  if (count <= 0) return nullptr;
  void* p = std::calloc(static_cast<size_t>(count), sizeof(double));
  if (p == nullptr) {  // end with a message instead of a null vector
    std::fflush(stdout);
    std::fputs("Not enough memory for the vector!\n", stderr);
    EndProgram(1);
  }
  return static_cast<double*>(p);
}

}  // namespace

cvec::cvec(int count) : n(count > 0 ? count : 0), v(zeros(count)) {}

cvec::cvec(const cvec& other) : n(other.n), v(zeros(other.n)) {
  if (n > 0) std::memcpy(v, other.v, static_cast<size_t>(n) * sizeof(double));
}

cvec& cvec::operator=(const cvec& other) {
  if (this == &other) return *this;
  std::free(v);
  n = other.n;
  v = zeros(n);
  if (n > 0) std::memcpy(v, other.v, static_cast<size_t>(n) * sizeof(double));
  return *this;
}

cvec::~cvec() { std::free(v); }

void cvec::init(int count) {
  std::free(v);
  n = count > 0 ? count : 0;
  v = zeros(n);
}

void cvec::reset() {
  for (int i = 0; i < n; i++) v[i] = 0.0;
}

void cvec::sub(double x, cvec& out) const {
  for (int i = 0; i < n; i++) out.v[i] = v[i] - x;
}

void cvec::drop(int k) {
  if (k == 0) return;
  int cut = k > 0 ? k : -k;
  if (cut > n) cut = n;  // never shrink below empty
  if (k > 0) std::memmove(v, v + cut, static_cast<size_t>(n - cut) * sizeof(double));
  n -= cut;
  if (n == 0) {
    std::free(v);
    v = nullptr;
  }
}

int doublecompare(const void* a, const void* b) {
  double x = *static_cast<const double*>(a);
  double y = *static_cast<const double*>(b);
  if (x < y) return 1;
  if (x == y) return 0;
  return -1;
}

// The reward classes: every distinct rate once, descending, with a single
// trailing 0 exactly when some rate is 0. A negative rate ends the program.
void cvec::sortuniq() {
  if (n == 0) return;  // nothing to sort; callers never pass an empty model
  std::qsort(v, static_cast<size_t>(n), sizeof(double), doublecompare);
  if (v[n - 1] < 0.0) {
    std::puts("\ncvec::sortuniq Negative reward!");
    std::fflush(stdout);
    EndProgram(-1);
  }
  int zeroflag = v[n - 1] == 0.0 ? 1 : 0;
  double kept = v[0];
  for (int i = 1; i < n; i++) {
    if (v[i] == kept)
      v[i] = 0.0;
    else
      kept = v[i];
  }
  std::qsort(v, static_cast<size_t>(n), sizeof(double), doublecompare);
  int z = n;
  if (v[0] == 0.0) {
    z = 0;
  } else {
    for (int i = 1; i < n; i++) {
      if (v[i] == 0.0) {
        z = i;
        break;
      }
    }
  }
  drop(-(n - z - zeroflag));
}

void cvec::print() const {
  for (int i = 0; i < n; i++) std::printf("\n(%d) %e", i, v[i]);
}
