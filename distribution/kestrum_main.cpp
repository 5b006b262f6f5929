// kestrum: distribution of the accumulated reward by the backward recursion.
#include "distdriver.h"
#include "kestrum.h"

namespace {
double kernel(const CsrMatrix& P, const cvec& R, const cvec& c, const cvec& P0, double t, double y,
              double q, double* roundoff) {
  return kestrum(P, R, c, P0, t, y, q, roundoff);
}
// Coefficient vectors per Poisson term: one per class.
int vectors(const cvec& classes) { return classes.length(); }
}  // namespace

int main(int argc, char** argv) { return distmain(argc, argv, "kestrum", kernel, kestrumgrowth, vectors); }
