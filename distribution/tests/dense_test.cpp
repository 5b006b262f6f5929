// Dense containers and the preprocessing step of the distribution tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "cmx.h"
#include "cvec.h"
#include "dist_models.h"
#include "distmodel.h"

namespace {

using dist_test::make_vec;

// Copies the n doubles behind v.v into a std::vector, so gtest can compare and print a whole
// vector at once.
std::vector<double> as_std(const cvec& v) {
  return std::vector<double>(v.v, v.v + v.n);
}

// Builds one inner vector of ncol values per row, read through each row pointer.
std::vector<std::vector<double>> as_std(const cmx& m) {
  std::vector<std::vector<double>> out(m.nrow);
  for (int i = 0; i < m.nrow; i++) out[i].assign(m.row[i], m.row[i] + m.ncol);
  return out;
}

TEST(CvecTest, SortuniqKeepsEachDistinctRateOnceAndOneTrailingZero) {
  struct Case {
    std::vector<double> in, out;
  };
  // Together the cases show that sortuniq sorts descending, drops repeats, and ends with a single
  // 0 only when the input holds a zero, e.g. {0.5, 2, 0.5, 7, 2} becomes {7, 2, 0.5}.
  const Case cases[] = {
      {{1, 3, 3, 0, 0}, {3, 1, 0}}, {{2, 2}, {2}},       {{0, 0}, {0}},
      {{5}, {5}},                   {{1, 1, 1}, {1}},     {{0, 2, 0}, {2, 0}},
      {{0}, {0}},                   {{0.5, 2, 0.5, 7, 2}, {7, 2, 0.5}},
      {{4, 0, 4, 1, 0, 1}, {4, 1, 0}},
  };
  for (const Case& c : cases) {
    cvec v = make_vec(c.in);
    v.sortuniq();
    // The cases have no names, so the input's size and first rate identify a failure.
    EXPECT_EQ(as_std(v), c.out) << "input of " << c.in.size() << " rates starting " << c.in[0];
  }
}

TEST(CvecTest, NegativeRewardEndsTheProgramWithStatusMinusOne) {
  cvec v = make_vec({-1, 2});
  // Status -1 shows as 255 after truncation to eight bits, and the empty pattern accepts any error
  // output.
  EXPECT_EXIT(v.sortuniq(), testing::ExitedWithCode(255), "");
}

TEST(CvecTest, DropSubAndCopies) {
  cvec v = make_vec({1, 2, 3, 4});
  cvec front = v, back = v, none = v;
  // A positive count removes elements from the front and a negative one from the back; 0 keeps all
  // four.
  front.drop(2);
  back.drop(-2);
  none.drop(0);
  EXPECT_EQ(as_std(front), (std::vector<double>{3, 4}));
  EXPECT_EQ(as_std(back), (std::vector<double>{1, 2}));
  EXPECT_EQ(as_std(none), (std::vector<double>{1, 2, 3, 4}));

  // The source is v itself, so each element is reduced by 1.5 in place: 1 becomes -0.5.
  v.sub(1.5, v);  // in place
  EXPECT_EQ(as_std(v), (std::vector<double>{-0.5, 0.5, 1.5, 2.5}));
  v = v;  // self-assignment keeps the contents
  EXPECT_EQ(v.length(), 4);
  EXPECT_EQ(v[3], 2.5);
  // init resizes to three elements and zero-fills them, discarding the old values.
  v.init(3);
  EXPECT_EQ(as_std(v), (std::vector<double>{0, 0, 0}));
}

TEST(CvecTest, DoublecompareOrdersDescending) {
  double values[] = {1, 3, 2};
  // doublecompare serves as a qsort comparator that puts larger values first.
  std::qsort(values, 3, sizeof(double), doublecompare);
  EXPECT_EQ(values[0], 3);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(values[2], 1);
}

TEST(CmxTest, SetelemGrowsAndZeroFills) {
  cmx empty;
  // Writing past the bounds grows the matrix to (row+1) by (col+1) with zeros, so (3, 5) gives 4
  // by 6.
  empty.setelem(3, 5, 7.0);
  std::vector<std::vector<double>> expect(4, std::vector<double>(6, 0.0));
  expect[3][5] = 7.0;
  EXPECT_EQ(as_std(empty), expect);

  cmx small(1, 2);
  small.setelem(0, 0, 1.0);
  small.setelem(0, 1, 2.0);
  small.setelem(2, 4, 9.0);
  EXPECT_EQ(as_std(small), (std::vector<std::vector<double>>{
                               {1, 2, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 9}}));

  cmx wide(2, 2);
  wide.setelem(0, 3, 1.0);  // only the columns grow
  EXPECT_EQ(wide.rlength(), 2);
  EXPECT_EQ(wide.clength(), 4);

  // With no rows, clength reports 0 even though three columns were requested.
  cmx zero_rows(0, 3);
  EXPECT_EQ(zero_rows.rlength(), 0);
  EXPECT_EQ(zero_rows.clength(), 0);
}

TEST(CmxTest, QuadratizeGrowsTheSmallerDimension) {
  cmx tall(4, 2), wide(2, 4);
  tall.setelem(3, 1, 1.0);
  wide.setelem(1, 3, 1.0);
  tall.quadratize();
  wide.quadratize();
  for (const cmx* m : {&tall, &wide}) {
    EXPECT_EQ(m->rlength(), 4);
    EXPECT_EQ(m->clength(), 4);
    EXPECT_EQ(m->isquad(), 1);
  }
  EXPECT_EQ(tall(3, 1), 1.0);
  EXPECT_EQ(wide(1, 3), 1.0);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(tall(i, 2) + tall(i, 3), 0.0);
    EXPECT_EQ(wide(2, i) + wide(3, i), 0.0);
  }
}

TEST(CmxTest, RowOperations) {
  cmx m(2, 3);
  m.setelem(0, 0, -4);
  m.setelem(0, 2, 1);
  m.setelem(1, 1, -1);
  m.setelem(1, 0, 3);
  // Row 0 holds -4, 0, 1, which sums to -3.
  EXPECT_EQ(m.rownorm(0), -3.0);  // signed sum, no absolute values
  EXPECT_EQ(m.mindiag(), -4.0);
  cmx copy(m);
  // After halving, adding 1 on the diagonal gives -2+1 = -1 at (0,0) and -0.5+1 = 0.5 at (1,1).
  copy.div(2.0, copy);
  copy.adddiag(1.0);
  EXPECT_EQ(as_std(copy), (std::vector<std::vector<double>>{{-1, 0, 0.5}, {1.5, 0.5, 0}}));
  EXPECT_EQ(m(0, 0), -4.0);  // the copy is deep
  m.reset();
  EXPECT_EQ(m.rownorm(0) + m.rownorm(1), 0.0);
}

TEST(PreprocTest, UniformizesAndBuildsClasses) {
  cmx Q(2, 2);
  Q.setelem(0, 0, -2);
  Q.setelem(0, 1, 2);
  Q.setelem(1, 0, 1);
  Q.setelem(1, 1, -1);
  cvec R = make_vec({3, 0});
  cvec classes;
  // q = 2 is the largest exit rate. Q becomes I + Q/q, so row 0 is {1-1, 1} = {0, 1}, and classes
  // lists the distinct rewards in descending order.
  EXPECT_EQ(preproc(Q, R, classes), 2.0);
  EXPECT_EQ(as_std(Q), (std::vector<std::vector<double>>{{0, 1}, {0.5, 0.5}}));
  EXPECT_EQ(as_std(classes), (std::vector<double>{3, 0}));
  EXPECT_EQ(as_std(R), (std::vector<double>{3, 0}));
}

TEST(PreprocTest, ChainWithoutTransitionsBecomesTheIdentity) {
  cmx Q(2, 2);
  cvec R = make_vec({1, 1});
  cvec classes;
  // With every rate zero, q is 0 and Q becomes the identity instead of being divided by zero.
  EXPECT_EQ(preproc(Q, R, classes), 0.0);
  EXPECT_EQ(as_std(Q), (std::vector<std::vector<double>>{{1, 0}, {0, 1}}));
}

}  // namespace
