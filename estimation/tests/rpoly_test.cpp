// Root finder: the interface edge cases, then polynomials built from known
// zeros (the coefficients are expanded here in long double), each zero
// checked against the known one.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "rpoly.h"

namespace {

using Zero = std::complex<double>;

// Coefficients, highest power first, of the monic polynomial with these
// zeros (complex zeros must come with their conjugates).
std::vector<double> Expand(const std::vector<Zero>& zeros, double lead = 1.0) {
  // c starts as the polynomial 1, and each zero multiplies it by (z - zl); long double keeps the
  // expansion's rounding well below the tolerances checked.
  std::vector<std::complex<long double>> c{1.0L};
  for (const Zero& z : zeros) {
    std::complex<long double> zl(z.real(), z.imag());
    c.push_back(0.0L);
    // Going from the top index down, each c[j] still sees the old c[j - 1], so the product is
    // formed in place; zeros 1 then 2 give {1} -> {1, -1} -> {1, -3, 2}.
    for (std::size_t j = c.size() - 1; j >= 1; j--) c[j] -= zl * c[j - 1];
  }
  std::vector<double> out;
  // With conjugates present the imaginary parts cancel to rounding, so only real parts are kept;
  // lead scales every coefficient and leaves the zeros unchanged.
  for (const auto& v : c) out.push_back(static_cast<double>(v.real() * lead));
  return out;
}

struct Found {
  int result;
  std::vector<Zero> zeros;
};

Found Solve(const std::vector<double>& op) {
  int degree = static_cast<int>(op.size()) - 1;
  // The buffers start at 7.0 so a test can tell which slots rpoly never wrote.
  std::vector<double> zr(degree, 7.0), zi(degree, 7.0);
  Found f;
  f.result = rpoly(op.data(), degree, zr.data(), zi.data());
  for (int i = 0; i < degree; i++) f.zeros.emplace_back(zr[i], zi[i]);
  return f;
}

// Every expected zero is matched by a distinct found zero within the
// relative tolerance (absolute for a zero at the origin).
void ExpectZeros(const std::vector<Zero>& expected, const std::vector<Zero>& found, double tol,
                 const std::string& label) {
  ASSERT_EQ(expected.size(), found.size()) << label;
  std::vector<bool> used(found.size(), false);
  for (const Zero& z : expected) {
    // Greedy nearest match over found zeros not yet used, so two equal expected zeros need two
    // distinct found ones.
    int best = -1;
    for (std::size_t i = 0; i < found.size(); i++)
      if (!used[i] && (best < 0 || std::abs(found[i] - z) < std::abs(found[best] - z)))
        best = static_cast<int>(i);
    used[best] = true;
    // A zero at 1e6 found 1e-4 away gives a relative error of 1e-10.
    double scale = std::abs(z) > 0.0 ? std::abs(z) : 1.0;
    EXPECT_LE(std::abs(found[best] - z) / scale, tol)
        << label << ": zero " << z << " found as " << found[best];
  }
}

TEST(RpolyEdgeCases, DegreeOneAndPureImaginaryPairInStoredOrder) {
  // 2z - 4, whose single zero is 2.
  Found f = Solve({2.0, -4.0});
  EXPECT_EQ(f.result, 1);
  EXPECT_DOUBLE_EQ(f.zeros[0].real(), 2.0);
  EXPECT_EQ(f.zeros[0].imag(), 0.0);

  f = Solve({1.0, 0.0, 1.0});
  EXPECT_EQ(f.result, 2);
  // Adding 1.0 lets EXPECT_DOUBLE_EQ accept a real part that is zero up to rounding; the zero with
  // positive imaginary part is expected first.
  EXPECT_DOUBLE_EQ(f.zeros[0].real() + 1.0, 1.0);
  EXPECT_DOUBLE_EQ(f.zeros[0].imag(), 1.0);
  EXPECT_DOUBLE_EQ(f.zeros[1].real() + 1.0, 1.0);
  EXPECT_DOUBLE_EQ(f.zeros[1].imag(), -1.0);
}

TEST(RpolyEdgeCases, MonomialStoresItsZerosAndReportsMinusOne) {
  // z^3 reports -1, yet all three zeros are stored as 0.
  Found f = Solve({1.0, 0.0, 0.0, 0.0});
  EXPECT_EQ(f.result, -1);
  for (const Zero& z : f.zeros) EXPECT_EQ(z, Zero(0.0, 0.0));
}

TEST(RpolyEdgeCases, ZeroLeadingCoefficientStoresNothing) {
  Found f = Solve({0.0, 1.0, 2.0});
  EXPECT_EQ(f.result, -1);
  // Every slot still holds 7.0, so nothing was written.
  for (const Zero& z : f.zeros) EXPECT_EQ(z, Zero(7.0, 7.0));
  double constant = 3.0, zr = 7.0, zi = 7.0;
  // A constant, degree 0, is also refused with -1.
  EXPECT_EQ(rpoly(&constant, 0, &zr, &zi), -1);
}

TEST(RpolyEdgeCases, ZerosAtTheOriginComeFirst) {
  // z^2 (z - 1)(z + 2)(z - 5)
  Found f = Solve({1.0, -4.0, -7.0, 10.0, 0.0, 0.0});
  EXPECT_EQ(f.result, 5);
  EXPECT_EQ(f.zeros[0], Zero(0.0, 0.0));
  EXPECT_EQ(f.zeros[1], Zero(0.0, 0.0));
  // The two zeros at the origin take slots 0 and 1; the other three may come in any order.
  ExpectZeros({1.0, -2.0, 5.0}, {f.zeros.begin() + 2, f.zeros.end()}, 1e-12, "origin");
}

TEST(RpolyEdgeCases, CubicWithZerosOneTwoThree) {
  Found f = Solve({1.0, -6.0, 11.0, -6.0});
  EXPECT_EQ(f.result, 3);
  ExpectZeros({1.0, 2.0, 3.0}, f.zeros, 1e-12, "cubic");
  for (const Zero& z : f.zeros) EXPECT_EQ(z.imag(), 0.0);
}

TEST(RpolyQuad, RealPairSmallerFirstAndDegenerateForms) {
  double sr, si, lr, li;
  quad(1.0, -1e8, 1.0, &sr, &si, &lr, &li);  // cancellation-prone pair
  // The zeros are close to 1e-8 and 1e8, so the small one must be correct to about 1e-14 relative.
  EXPECT_NEAR(sr, 1e-8, 1e-22);
  EXPECT_NEAR(lr, 1e8, 1e-6);
  // With a = 0 the quadratic is 2z - 6, so the one zero 3 is the smaller and the larger slot is 0.
  quad(0.0, 2.0, -6.0, &sr, &si, &lr, &li);
  EXPECT_DOUBLE_EQ(sr, 3.0);
  EXPECT_EQ(lr, 0.0);
  // 2z^2 + 4z has zeros 0 and -2, and 0 is stored as the smaller.
  quad(2.0, 4.0, 0.0, &sr, &si, &lr, &li);
  EXPECT_EQ(sr, 0.0);
  EXPECT_DOUBLE_EQ(lr, -2.0);
  quad(1.0, 2.0, 5.0, &sr, &si, &lr, &li);  // -1 +- 2i
  EXPECT_DOUBLE_EQ(sr, -1.0);
  EXPECT_DOUBLE_EQ(si, 2.0);
  EXPECT_DOUBLE_EQ(lr, -1.0);
  EXPECT_DOUBLE_EQ(li, -2.0);
}

TEST(RpolyQuadsd, QuotientAndRemainderReproduceThePolynomial) {
  // p = z^4 - 3 z^3 + 2 z + 7 divided by z^2 + 1 z - 2
  const double p[] = {1.0, -3.0, 0.0, 2.0, 7.0};
  double q[5], a, b, u = 1.0, v = -2.0;
  quadsd(4, &u, &v, p, q, &a, &b);
  // hand division: quotient z^2 - 4 z + 6, remainder -12 z + 19 = b (z + u) + a
  EXPECT_DOUBLE_EQ(q[0], 1.0);
  EXPECT_DOUBLE_EQ(q[1], -4.0);
  EXPECT_DOUBLE_EQ(q[2], 6.0);
  EXPECT_DOUBLE_EQ(b, -12.0);
  // The remainder -12 z + 19 must equal b (z + 1) + a, so b = -12 and a = 19 + 12 = 31.
  EXPECT_DOUBLE_EQ(a, 31.0);
}

struct KnownZerosCase {
  const char* label;
  std::vector<Zero> zeros;
  double lead;
  double tol;
};

// Simple zeros are found to 1e-8 and better; a zero of multiplicity m is
// determined by double coefficients only to about eps^(1/m), hence the
// looser tolerances of the multiple zeros.
TEST(RpolyKnownZeros, TableOfPolynomials) {
  const Zero i(0.0, 1.0);
  std::vector<Zero> wilkinson10, unity20, chebyshev16, rings18;
  for (int r = 1; r <= 10; r++) wilkinson10.push_back(r);
  // Angles r and 20 - r are conjugates, and r = 0 and 10 give the real zeros 1 and -1, so the
  // coefficients are real.
  for (int r = 0; r < 20; r++) unity20.push_back(std::polar(1.0, 2.0 * M_PI * r / 20.0));
  for (int r = 1; r <= 16; r++) chebyshev16.push_back(std::cos((2.0 * r - 1.0) * M_PI / 32.0));
  for (int r = 1; r <= 9; r++) {
    // Radii 0.5 to 4.5 at angles 0.3 to 2.7 radians, each added with its conjugate.
    Zero z = std::polar(0.5 * r, 0.3 * r);
    rings18.push_back(z);
    rings18.push_back(std::conj(z));
  }
  const std::vector<KnownZerosCase> cases = {
      {"complex pairs and a real zero", {i, -i, -1.0 + 2.0 * i, -1.0 - 2.0 * i, 3.0}, 1.0, 1e-10},
      {"pair near the real axis", {2.0 + 1e-3 * i, 2.0 - 1e-3 * i, -1.0, 0.5}, 1.0, 1e-8},
      {"orders of magnitude", {1e-6, -1e-3, 1.0, -1e3, 1e6}, 1.0, 1e-10},
      {"tiny and huge complex", {1e-4 + 1e-4 * i, 1e-4 - 1e-4 * i, 1e4 * i, -1e4 * i, 7.0}, 1.0,
       1e-10},
      {"large leading coefficient (scaling)", {0.5, -2.0, 3.0, 4.0 + i, 4.0 - i}, 1e30, 1e-10},
      {"small leading coefficient (scaling)", {0.5, -2.0, 3.0, 4.0 + i, 4.0 - i}, 1e-30, 1e-10},
      {"cluster", {1.0, 1.001, 1.002, -3.0, 5.0}, 1.0, 1e-8},
      {"degree 10, zeros 1 to 10", wilkinson10, 1.0, 1e-8},
      {"degree 16, Chebyshev zeros", chebyshev16, 1.0, 1e-8},
      {"degree 18, pairs on rings", rings18, 1.0, 1e-8},
      {"degree 20, roots of unity", unity20, 1.0, 1e-10},
      {"double zero", {2.0, 2.0, -3.0, 1.0 + i, 1.0 - i}, 1.0, 1e-6},
      {"(z - 1)^4", {1.0, 1.0, 1.0, 1.0}, 1.0, 1e-3},
      {"double complex pair", {1.0 + i, 1.0 - i, 1.0 + i, 1.0 - i, -2.0}, 1.0, 1e-6},
  };
  for (const KnownZerosCase& c : cases) {
    // The polynomial is lead times the monic one, so the same zeros are expected for any lead.
    Found f = Solve(Expand(c.zeros, c.lead));
    EXPECT_EQ(f.result, static_cast<int>(c.zeros.size())) << c.label;
    ExpectZeros(c.zeros, f.zeros, c.tol, c.label);
  }
}

TEST(RpolyKnownZeros, InputCoefficientsAreLeftUnchanged) {
  // A leading coefficient of 1e20 makes every coefficient large, and EXPECT_EQ then compares each
  // element exactly against the copy.
  std::vector<double> op = Expand({1.0, 2.0, 3.0, 4.0, 5.0}, 1e20);
  std::vector<double> copy = op;
  Solve(op);
  EXPECT_EQ(op, copy);
}

}  // namespace
