// The raw model file reader and, on small models, the moment kernels behind
// it (brevan and quenta), as the moment tools run them after "-raw".
// Whatever the file holds, the reader ends with a model or a message.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brevan.h"
#include "console.h"
#include "fuzzsupport.h"
#include "matrixloader.h"
#include "quentamrm.h"

namespace {

// A vector the file left out (or gave another length) gets the tools' default.
void Default(fullvector& v, int n, double value, bool first) {
  if (v.n == n) return;
  v.init(n);
  if (first)
    v.vec[0] = value;
  else
    v.cset(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = WriteScratch("m.rrm", data, size);
  try {
    dyn_spmatrix_r Q(100);
    fullvector R(0), S(0), P0(0);
    {
      QuentaMatrixLoader loader;
      loader.addMatrix("Q", &Q);
      loader.addVector("R", &R);
      loader.addVector("S", &S);
      loader.addVector("P0", &P0);
      loader.loadMatricesFromRaw(path);
    }
    // Small models with a modest q*t only: the run time of the truncation
    // search for huge q*t is bounded and tested where it is computed.
    int n = Q.n;
    double q = 0.0;
    for (int k = 0; k < n; ++k) q = std::fmax(q, -Q.lines[k]->get(k));
    if (n >= 1 && n <= 16 && q <= 1e4) {
      Default(R, n, 1.0, false);
      Default(S, n, 0.0, false);
      Default(P0, n, 1.0, true);
      if (P0.sum() > 0.0) {
        fullvector times(2);
        times.vec[0] = 0.5;
        times.vec[1] = 1.0;
        std::vector<std::unique_ptr<fullvector>> res;
        std::vector<fullvector*> rows;
        for (int i = 0; i < 2; ++i) {
          res.push_back(std::make_unique<fullvector>(4));
          rows.push_back(res.back().get());
        }
        brevan().accrewmoms(Q, R, P0, times, 3, rows.data());
        quentamrm().accrewmoms(Q, R, S, P0, times, 3, rows.data());
      }
    }
  } catch (const ProgramEnd&) {
  }
  ClearScratch();
  return 0;
}
