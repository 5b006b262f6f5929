// Growable vectors and column-stored sparse matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "growingcontainers.h"

namespace {

TEST(TVectorBasic, GrowsOnAccessWithZeroGap) {
  TVectorBasic<double> v(0);
  EXPECT_EQ(v.Size(), 0);
  v(5) = 1.5;
  ASSERT_EQ(v.Size(), 6);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(v(i), 0.0) << i;
  EXPECT_EQ(v(5), 1.5);
  // Reading past the end lengthens the vector with zeros.
  EXPECT_EQ(v(9), 0.0);
  EXPECT_EQ(v.Size(), 10);
}

TEST(TVectorBasic, NegativeIndexIsASpareThatForgetsWrites) {
  TVectorBasic<double> v(3);
  v(1) = 2.0;
  v(-1) = 42.0;
  EXPECT_EQ(v(-1), 0.0);
  EXPECT_EQ(v(-7), 0.0);
  EXPECT_EQ(v.Size(), 3);
  EXPECT_EQ(v(0), 0.0);
  EXPECT_EQ(v(1), 2.0);
  EXPECT_EQ(v(2), 0.0);
}

TEST(TVectorBasic, ResizeKeepsPrefixAndRegrowsWithZeros) {
  TVectorBasic<double> v(6);
  for (int i = 0; i < 6; ++i) v(i) = i + 1.0;
  EXPECT_EQ(v.Size(3), 3);
  EXPECT_EQ(v.Size(), 3);
  EXPECT_EQ(v(2), 3.0);
  // Elements that come back after a shrink must be zero, not the old values.
  v.Size(6);
  EXPECT_EQ(v(2), 3.0);
  for (int i = 3; i < 6; ++i) EXPECT_EQ(v(i), 0.0) << i;
  EXPECT_EQ(v.Size(0), 0);
  EXPECT_EQ(v.Size(), 0);
  EXPECT_EQ(v.Data(), nullptr);
  v(4) = 1.0;  // reusable after being emptied
  EXPECT_EQ(v.Size(), 5);
  EXPECT_EQ(v(3), 0.0);
}

TEST(TVectorBasic, AppendManyKeepsEveryValueAndExactSize) {
  TVectorBasic<int> v(0);
  const int count = 100000;
  for (int i = 0; i < count; ++i) EXPECT_EQ(v.Append(3 * i), 3 * i);
  ASSERT_EQ(v.Size(), count);
  for (int i = 0; i < count; i += 997) ASSERT_EQ(v(i), 3 * i);
  EXPECT_EQ(v(count - 1), 3 * (count - 1));
}

TEST(TVectorBasic, PointerElementsStartNull) {
  TVectorBasic<TVectorBasic<double>*> v(2);
  EXPECT_EQ(v(0), nullptr);
  EXPECT_EQ(v(4), nullptr);
  EXPECT_EQ(v.Size(), 5);
}

TEST(TSparseMatrixBasic, ColumnAccessAfterOneElement) {
  TSparseMatrixBasic<double> m(1);
  EXPECT_EQ(m.Type(), 1);
  m(2, 4) = 7.0;
  ASSERT_EQ(m.Size(), 5);
  for (int col = 0; col < 4; ++col) EXPECT_EQ(m.ColSize(col), 0) << col;
  ASSERT_EQ(m.ColSize(4), 1);
  int row = -5;
  double& value = m.GetCol(row, 4, 0);
  EXPECT_EQ(row, 2);
  EXPECT_EQ(value, 7.0);
  value = 8.0;  // writes through the reference change the stored entry
  EXPECT_EQ(m(2, 4), 8.0);
  EXPECT_EQ(m.ColSize(4), 1);
}

TEST(TSparseMatrixBasic, EntriesKeepInsertionOrderAndAreUniquePerLine) {
  TSparseMatrixBasic<double> m(1);
  m(3, 0) = 1.0;
  m(1, 0) = 2.0;
  m(3, 0) = 5.0;  // replaces, does not add
  m(0, 0) = 0.0;  // a zero entry is stored all the same
  ASSERT_EQ(m.ColSize(0), 3);
  const int rows[] = {3, 1, 0};
  const double values[] = {5.0, 2.0, 0.0};
  for (int k = 0; k < 3; ++k) {
    int row;
    EXPECT_EQ(m.GetCol(row, 0, k), values[k]);
    EXPECT_EQ(row, rows[k]);
  }
}

// Keys arriving in ascending order (the engine's walk), out of order, and
// mixed: every key stays unique, keeps its first position and its last value.
TEST(TSparseMatrixBasic, RepeatedKeysInAnyArrivalOrder) {
  const std::vector<std::vector<int>> orders = {
      {0, 1, 2, 5, 9, 2, 0, 9, 5, 1},
      {9, 5, 2, 1, 0, 0, 1, 2, 5, 9},
      {1, 5, 9, 0, 5, 2, 9, 1, 0, 2},
  };
  for (const std::vector<int>& order : orders) {
    TSparseMatrixBasic<double> m(1);
    std::vector<int> firstSeen;
    std::vector<double> last(10, 0.0);
    for (size_t step = 0; step < order.size(); ++step) {
      int key = order[step];
      if (std::find(firstSeen.begin(), firstSeen.end(), key) == firstSeen.end()) firstSeen.push_back(key);
      m(key, 3) = last[key] = 1.0 + static_cast<double>(step);
    }
    ASSERT_EQ(m.ColSize(3), static_cast<int>(firstSeen.size()));
    for (int k = 0; k < m.ColSize(3); ++k) {
      int row;
      double value = m.GetCol(row, 3, k);
      EXPECT_EQ(row, firstSeen[k]);
      EXPECT_EQ(value, last[row]);
    }
    EXPECT_EQ(m(7, 3), 0.0);  // an absent key is added as a zero entry
    EXPECT_EQ(m.ColSize(3), static_cast<int>(firstSeen.size()) + 1);
  }
}

TEST(TSparseMatrixBasic, OutsideColumnDomainGivesMinusOneAndZeroSpare) {
  TSparseMatrixBasic<double> rows(0);
  rows(1, 2) = 3.0;
  EXPECT_EQ(rows.Size(), 2);  // type 0: lines are rows
  TSparseMatrixBasic<double> cols(1);
  cols(0, 1) = 4.0;
  struct Case {
    TSparseMatrixBasic<double>* m;
    int col;
  } cases[] = {{&rows, 0}, {&rows, 1}, {&cols, -1}, {&cols, 2}, {&cols, 100}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.m->ColSize(c.col), -1) << c.col;
    int row = 9;
    double& spare = c.m->GetCol(row, c.col, 0);
    EXPECT_EQ(row, -1);
    EXPECT_EQ(spare, 0.0);
    spare = 11.0;
    EXPECT_EQ(c.m->GetCol(row, c.col, 0), 0.0);  // the spare is zeroed again
  }
  EXPECT_EQ(cols(0, 1), 4.0);
}

TEST(TSparseMatrixBasic, ClearAndEnsureSize) {
  TSparseMatrixBasic<double> m(1);
  m(0, 3) = 1.0;
  m(2, 1) = 2.0;
  m.ClearMatrix();
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.ColSize(0), -1);
  m.EnsureSize(3);
  EXPECT_EQ(m.Size(), 3);
  EXPECT_EQ(m.ColSize(2), 0);
  m.EnsureSize(1);  // never shrinks
  EXPECT_EQ(m.Size(), 3);
  m(1, 1) = 6.0;
  EXPECT_EQ(m.ColSize(1), 1);
}

TEST(TSparseMatrixBasicDeathTest, NegativeIndexEndsTheProgram) {
  EXPECT_EXIT(
      {
        TSparseMatrixBasic<double> m(1);
        m(-1, 0) = 1.0;
      },
      testing::ExitedWithCode(255), "Internal error: TSparseMatrixBasic::operator\\(\\)");
  EXPECT_EXIT(
      {
        TSparseMatrixBasic<double> m(0);
        m(0, -3) = 1.0;
      },
      testing::ExitedWithCode(255), "Internal error: TSparseMatrixBasic::operator\\(\\)");
}

}  // namespace
