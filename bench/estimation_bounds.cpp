// Cost of the root finder by degree and of the bounds by number of moments.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <vector>

#include "gaugent.h"
#include "rpoly.h"

namespace {

// Coefficients of a polynomial with zeros on rings: pairs r e^(+-i 0.7 r).
std::vector<double> RingPolynomial(int degree) {
  // Coefficients are kept highest power first, starting from the constant polynomial 1; each pass
  // multiplies in one more root.
  std::vector<std::complex<double>> c{1.0};
  for (int r = 0; r < degree; r++) {
    // Even r (except the last of an odd degree) takes a new root on ring 0.3 + 0.1·r; odd r takes
    // the conjugate of the root before it. For degree 4: 0.3, 0.3, then 0.5·e^(1.4i) and its
    // conjugate.
    std::complex<double> z = (r + 1 < degree && r % 2 == 0)
                                 ? std::polar(0.3 + 0.1 * r, 0.7 * r)
                                 : std::conj(std::polar(0.3 + 0.1 * (r - 1), 0.7 * (r - 1)));
    // An odd degree leaves the last root without a partner, so it is made real to keep every
    // coefficient real.
    if (r + 1 == degree && degree % 2 == 1) z = 0.5;
    c.push_back(0.0);
    // Multiplies by (x − z) in place; going downward keeps c[j−1] unchanged until it has been
    // used.
    for (std::size_t j = c.size() - 1; j >= 1; j--) c[j] -= z * c[j - 1];
  }
  std::vector<double> op;
  // The imaginary parts are only rounding, since the roots come in conjugate pairs.
  for (const auto& v : c) op.push_back(v.real());
  return op;
}

void BM_Rpoly(benchmark::State& state) {
  int degree = static_cast<int>(state.range(0));
  std::vector<double> op = RingPolynomial(degree), zr(degree), zi(degree);
  for (auto _ : state) {
    int found = rpoly(op.data(), degree, zr.data(), zi.data());
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_Rpoly)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64);

void BM_GaugentUniform(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  std::vector<double> M;
  // M[i] = 1/(i+1) for i = 0..n−1 are the moments of the uniform distribution on [0, 1].
  for (int i = 0; i < n; i++) M.push_back(1.0 / (i + 1));
  double le, lt, ge, gt;
  for (auto _ : state) {
    Gaugent(n, M.data(), 0.37, 0.0, 1.0, le, lt, ge, gt);
    benchmark::DoNotOptimize(le);
  }
}
BENCHMARK(BM_GaugentUniform)->Arg(5)->Arg(9)->Arg(13)->Arg(17);

}  // namespace

BENCHMARK_MAIN();
