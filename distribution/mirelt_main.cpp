// mirelt: distribution of the accumulated reward by the forward recursion.
#include "distdriver.h"
#include "mirelt.h"

namespace {
double kernel(const CsrMatrix& P, const cvec& R, const cvec& c, const cvec& P0, double t, double x,
              double q, double* roundoff) {
  return mirelt(P, R, c, P0, t, x, q, roundoff);
}
// Coefficient vectors per Poisson term: two, whatever the classes.
int vectors(const cvec&) { return 2; }
}  // namespace

int main(int argc, char** argv) { return distmain(argc, argv, "mirelt", kernel, mireltgrowth, vectors); }
