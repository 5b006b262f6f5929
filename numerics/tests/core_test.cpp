// The compressed matrix against a dense reference, and the bounded
// truncation search on inputs where no sum could run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "csr.h"
#include "poisson.h"
#include "uniformization.h"

namespace {

using Dense = std::vector<std::vector<double>>;

Dense ToDense(const CsrMatrix& A) {
  Dense d(A.n, std::vector<double>(A.n, 0.0));
  for (int i = 0; i < A.n; ++i) {
    EXPECT_EQ(A.col[A.diag[i]], i);
    for (int e = A.ptr[i]; e < A.ptr[i + 1]; ++e) {
      if (e > A.ptr[i]) {
        EXPECT_LT(A.col[e - 1], A.col[e]);
      }
      d[i][A.col[e]] = A.Value(i, e);
    }
  }
  return d;
}

TEST(CsrMatrix, TripletsInAnyOrderMatchDenseSumsAndLastWins) {
  std::mt19937 rng(7);
  const int n = 40;
  std::vector<Triplet> t;
  Dense add(n, std::vector<double>(n, 0.0)), last = add;
  for (int k = 0; k < 600; ++k) {
    Triplet e{static_cast<int>(rng() % n), static_cast<int>(rng() % n), 1.0 + rng() % 9};
    t.push_back(e);
    add[e.from][e.to] += e.rate;
    last[e.from][e.to] = e.rate;
  }
  CsrMatrix A, B;
  long long repeats = CsrFromTriplets(n, t, A, CsrDuplicates::kAdd);
  CsrFromTriplets(n, t, B, CsrDuplicates::kReplace);
  EXPECT_EQ(ToDense(A), add);
  EXPECT_EQ(ToDense(B), last);
  long long offdiag = 0, distinct = 0;
  for (const Triplet& e : t) offdiag += e.from != e.to;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) distinct += i != j && add[i][j] != 0.0;
  EXPECT_EQ(repeats, offdiag - distinct);
}

TEST(CsrMatrix, GeneratorProductsTransposeAndUniformization) {
  // 0 → 1 (2), 1 → 0 (1), 1 → 2 (3), state 2 absorbing
  CsrMatrix Q;
  CsrFromTriplets(3, {{1, 2, 3.0}, {0, 1, 2.0}, {1, 0, 1.0}}, Q);
  CsrSetGeneratorDiagonal(Q);
  EXPECT_EQ(ToDense(Q), (Dense{{-2, 2, 0}, {1, -4, 3}, {0, 0, 0}}));
  EXPECT_DOUBLE_EQ(CsrMaxExitRate(Q), 4.0);
  EXPECT_DOUBLE_EQ(CsrMaxInRate(Q), 3.0);
  CsrMatrix T;
  CsrTranspose(Q, T);
  EXPECT_EQ(ToDense(T), (Dense{{-2, 1, 0}, {2, -4, 0}, {0, 3, 0}}));
  const double x[3] = {1.0, 10.0, 100.0};
  double y[3], z[3];
  CsrMul(Q, x, y);
  CsrMulTransposed(T, x, z);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(y[i], z[i]);
  EXPECT_DOUBLE_EQ(y[1], 1.0 - 40.0 + 300.0);
  std::vector<double> e;
  ExitRates(Q, e);
  EXPECT_EQ(e, (std::vector<double>{2, 4, 0}));
  Uniformize(Q, 4.0);
  EXPECT_EQ(ToDense(Q), (Dense{{0.5, 0.5, 0}, {0.25, 0, 0.75}, {0, 0, 1}}));
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The value table against a value per entry: the table is taken while the
// distinct off-diagonal values fit, each entry reads back with its own bits
// (−0 and 0 apart), and every kernel gives the same bits on both forms.
TEST(CsrMatrix, ValueTableGivesThePlainBits) {
  struct Case {
    const char* name;
    int n;
    int perRow;
    int distinct;     // off-diagonal values, in turn; 0: three rates and ±0
    bool generator;   // diagonal = −(row sum); else every diagonal value is 0
    bool tabled;
  };
  const Case cases[] = {
      {"three rates and signed zeros", 50, 4, 0, true, true},
      {"a full table", 4400, 32, kCsrTableSize - 1, false, true},
      {"one value more than a table holds", 4400, 32, kCsrTableSize, false, false},
      {"exit rates that overflow the table", 4400, 32, kCsrTableSize - 1, true, false}};
  for (const Case& c : cases) {
    std::mt19937 rng(3);
    const long long total = static_cast<long long>(c.n) * c.perRow;
    std::vector<Triplet> t;
    for (int i = 0; i < c.n; ++i)
      for (int k = 0; k < c.perRow; ++k) {
        const int j = (i + 1 + 67 * k) % c.n;  // distinct columns, none on the diagonal
        double r = 0.125 * (1 + rng() % 3);
        // One rate, then a new one per entry: the table fills up at the end,
        // after the values of the first rows were given back.
        const long long fresh = static_cast<long long>(t.size()) - (total - c.distinct);
        if (c.distinct) r = 1.0 + 1e-6 * static_cast<double>(std::max(0LL, fresh));
        else if (k == 0) r = i % 2 ? 0.0 : -0.0;
        t.push_back({i, j, r});
      }
    CsrMatrix A;
    CsrFromTriplets(c.n, t, A);
    if (c.generator) CsrSetGeneratorDiagonal(A);
    EXPECT_EQ(A.tabled, c.tabled) << c.name;
    long long wrong = 0;  // every rate read back with its own bits
    for (const Triplet& x : t)
      for (int e = A.ptr[x.from]; e < A.ptr[x.from + 1]; ++e)
        if (A.col[e] == x.to) {
          const double v = A.Value(x.from, e);
          wrong += std::memcmp(&v, &x.rate, sizeof v) != 0;
        }
    EXPECT_EQ(wrong, 0) << c.name;
    CsrMatrix B = A;
    CsrUsePlainValues(B);
    ASSERT_FALSE(B.tabled);
    const CsrMatrix plain = B;
    std::vector<double> a, b;
    for (int i = 0; i < A.n; ++i)
      for (int e = A.ptr[i]; e < A.ptr[i + 1]; ++e) a.push_back(A.Value(i, e));
    EXPECT_TRUE(SameBits(a, B.val)) << c.name;
    // A plain matrix read back into a table is the same table.
    CsrMatrix C = B;
    EXPECT_EQ(CsrUseValueTable(C), c.tabled) << c.name;
    if (c.tabled) {
      EXPECT_EQ(C.vix, A.vix) << c.name;
      EXPECT_TRUE(SameBits(C.table, A.table)) << c.name;
    }
    std::vector<double> x(c.n);
    for (int i = 0; i < c.n; ++i) x[i] = std::sin(1.0 + i);
    std::vector<double> ya(c.n), yb(c.n);
    CsrMul(A, x.data(), ya.data());
    CsrMul(B, x.data(), yb.data());
    EXPECT_TRUE(SameBits(ya, yb)) << c.name << " product";
    CsrMulTransposed(A, x.data(), ya.data());
    CsrMulTransposed(B, x.data(), yb.data());
    EXPECT_TRUE(SameBits(ya, yb)) << c.name << " transposed product";
    CsrMatrix TA, TB;
    CsrTranspose(A, TA);
    CsrTranspose(B, TB);
    EXPECT_EQ(TA.tabled, c.tabled);
    CsrMul(TA, x.data(), ya.data());
    CsrMul(TB, x.data(), yb.data());
    EXPECT_TRUE(SameBits(ya, yb)) << c.name << " product with the transpose";
    EXPECT_EQ(CsrMaxInRate(A), CsrMaxInRate(B));
    EXPECT_EQ(CsrMaxExitRate(A), CsrMaxExitRate(B));
    const double q = c.generator ? CsrMaxExitRate(A) : 64.0;
    Uniformize(A, q);
    Uniformize(B, q);
    CsrMul(A, x.data(), ya.data());
    CsrMul(B, x.data(), yb.data());
    EXPECT_TRUE(SameBits(ya, yb)) << c.name << " uniformized product";
    if (!c.distinct) {
      EXPECT_LT(CsrBytes(A), CsrBytes(B)) << c.name;
    }
    // The compact list gives every triplet back with its bits (its own table
    // overflows in the last cases), and the rows built from it in order,
    // tabled as they are compressed, hold the same values in the same form.
    TripletList list;
    for (const Triplet& x : t) list.push_back(x);
    ASSERT_EQ(list.size(), t.size());
    long long changed = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
      const Triplet y = list[k];
      changed += y.from != t[k].from || y.to != t[k].to || std::memcmp(&y.rate, &t[k].rate, sizeof y.rate) != 0;
    }
    EXPECT_EQ(changed, 0) << c.name;
    CsrMatrix O;
    ASSERT_TRUE(CsrFromOrderedRows(c.n, std::move(list), O,
                                   c.generator ? CsrDiagonal::kGenerator : CsrDiagonal::kStored));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(O.tabled, c.tabled) << c.name;
    EXPECT_EQ(O.col, plain.col) << c.name;
    EXPECT_EQ(O.diag, plain.diag) << c.name;
    if (c.tabled && !c.generator) {
      EXPECT_EQ(O.vix, C.vix) << c.name;
      EXPECT_TRUE(SameBits(O.table, C.table)) << c.name;
    }
    CsrMatrix plainO = O;
    CsrUsePlainValues(plainO);
    long long differ = 0;  // the generator's diagonal is 0 − sum here, −sum there: equal, not the same bits at 0
    for (int i = 0; i < c.n; ++i)
      for (int e = plain.ptr[i]; e < plain.ptr[i + 1]; ++e)
        differ += e == plain.diag[i] ? plainO.val[e] != plain.val[e]
                                 : std::memcmp(&plainO.val[e], &plain.val[e], sizeof(double)) != 0;
    EXPECT_EQ(differ, 0) << c.name;
  }
}

// Rows out of order are left to the general build.
TEST(CsrMatrix, OrderedBuildRefusesRowsOutOfOrder) {
  TripletList t;
  t.push_back({1, 0, 2.0});
  t.push_back({0, 1, 3.0});
  CsrMatrix A;
  EXPECT_FALSE(CsrFromOrderedRows(2, std::move(t), A, CsrDiagonal::kGenerator));
  EXPECT_EQ(t.size(), 2u);
  EXPECT_EQ(A.n, 0);
}

TEST(Poisson, WeightsSumToOneAtLargeMeans) {
  for (double lambda : {0.5, 30.0, 1e4}) {
    long double s = 0.0L;
    for (long long k = 0; k < 3 * lambda + 200; ++k) s += PoissonWeight(lambda, k);
    EXPECT_NEAR(static_cast<double>(s), 1.0, 1e-12) << lambda;
  }
  EXPECT_EQ(PoissonWeight(0.0, 0), 1.0);
  EXPECT_EQ(PoissonWeight(0.0, 3), 0.0);
}

// Inputs where a sum could never run end at once with a status.
TEST(Poisson, TruncationEndsForEveryInput) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double lambda, d;
    int status;
  } cases[] = {{inf, 1.0, kPoissonBadInput},        {std::nan(""), 1.0, kPoissonBadInput},
               {1.0, inf, kPoissonBadInput},         {-1.0, 1.0, kPoissonBadInput},
               {1e19, 1.0, kPoissonTooManySteps},    {3e9, 2.0, kPoissonTooManySteps},
               {1e308, 1e300, kPoissonTooManySteps}, {50.0, 1e308, kPoissonOk}};
  const long long maxG = std::numeric_limits<int>::max();
  for (const Case& c : cases) {
    long long G = -1;
    EXPECT_EQ(PoissonTruncation(c.lambda, c.d, 3, 1e-10, true, maxG, &G), c.status) << c.lambda;
    EXPECT_LE(G, maxG);
  }
}

}  // namespace
