// Growable vectors and column-stored sparse matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <utility>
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

// Mirrors a matrix in a plain reference: per line, the keys in first-arrival
// order and the last value of each.
struct Reference {
  std::map<int, std::vector<std::pair<int, double>>> lines;
  void Set(int line, int key, double v) {
    auto& entries = lines[line];
    for (auto& e : entries)
      if (e.first == key) {
        e.second = v;
        return;
      }
    entries.push_back({key, v});
  }
  void ExpectSame(TSparseMatrixBasic<double>& m) const {
    for (int col = 0; col < m.Size(); ++col) {
      auto it = lines.find(col);
      size_t expected = it == lines.end() ? 0 : it->second.size();
      ASSERT_EQ(m.ColSize(col), static_cast<int>(expected)) << "column " << col;
      for (int k = 0; k < m.ColSize(col); ++k) {
        int row;
        double v = m.GetCol(row, col, k);
        EXPECT_EQ(row, it->second[k].first) << col << "/" << k;
        EXPECT_EQ(v, it->second[k].second) << col << "/" << k;
      }
    }
  }
};

// What StoredLines shows, in whichever form, is what the reference holds;
// with bits the same (−0 is not 0).
void ExpectStored(TSparseMatrixBasic<double>& m, const Reference& ref) {
  const TSparseMatrixBasic<double>::Lines lines = m.StoredLines();
  for (int col = 0; col < lines.n; ++col) {
    auto it = ref.lines.find(col);
    const size_t expected = it == ref.lines.end() ? 0 : it->second.size();
    ASSERT_EQ(lines.End(col) - lines.first[col], static_cast<int>(expected)) << "column " << col;
    for (int k = 0; k < lines.End(col) - lines.first[col]; ++k) {
      const int p = lines.first[col] + k;
      EXPECT_EQ(lines.index[p], it->second[k].first) << col << "/" << k;
      EXPECT_EQ(std::signbit(lines.Value(p)), std::signbit(it->second[k].second)) << col << "/" << k;
      EXPECT_EQ(lines.Value(p), it->second[k].second) << col << "/" << k;
    }
  }
}

// Queued elements (the loaders' way in) and elements set one by one end in
// the same matrix, whatever the order of the two: a repeat keeps its first
// place and takes its last value, and the repeats of queued elements are
// counted, the first one in arrival order named.
TEST(TSparseMatrixBasic, QueuedAndDirectElementsMix) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> line(0, 40), key(0, 60);
  TSparseMatrixBasic<double> m(1);
  Reference ref;
  long long repeats = 0;
  int firstFrom = -1, firstTo = -1;
  for (int round = 0; round < 6; ++round) {
    std::map<std::pair<int, int>, int> seen;  // placed elements, for counting repeats of queued ones
    for (const auto& [col, entries] : ref.lines)
      for (const auto& e : entries) seen[{e.first, col}] = 1;
    for (int k = 0; k < 300; ++k) {
      int to = line(random), from = key(random);
      double v = k + 0.25 * round;
      ref.Set(to, from, v);
      if (round % 2 == 0) {
        if (seen[{from, to}]++ > 0 && repeats++ == 0) firstFrom = from, firstTo = to;
        m.Put(from, to, v);
      } else {
        m(from, to) = v;
      }
    }
    ref.ExpectSame(m);
  }
  int from = -2, to = -2;
  EXPECT_EQ(m.Replaced(&from, &to), repeats);
  EXPECT_EQ(from, firstFrom);
  EXPECT_EQ(to, firstTo);
}

// Lines that outgrow their room move to the end of the pool; once more than
// half of it is left behind, the pool is laid out afresh. Neither may lose or
// reorder an entry, and the plain arrays show what the column interface shows.
TEST(TSparseMatrixBasic, GrowingLinesKeepEveryEntry) {
  TSparseMatrixBasic<double> m(1);
  Reference ref;
  for (int col = 0; col < 50; ++col) {
    m.Put(col, col, 0.0);
    ref.Set(col, col, 0.0);
  }
  m.ColSize(0);  // placed: every line now has one free slot
  for (int k = 0; k < 5000; ++k) {
    int col = (k * 7) % 50, row = 100 + k;
    m(row, col) = k;
    ref.Set(col, row, k);
  }
  ref.ExpectSame(m);
  m.ReleaseInsertionAids();  // the moved lines keep their counts
  ExpectStored(m, ref);
  TSparseMatrixBasic<double>::Lines lines = m.AllLines();
  ASSERT_EQ(lines.n, 50);
  EXPECT_EQ(lines.width, 100 + 5000);
  for (int col = 0; col < lines.n; ++col) {
    ASSERT_EQ(lines.count[col], static_cast<int>(ref.lines[col].size()));
    for (int k = 0; k < lines.count[col]; ++k) {
      EXPECT_EQ(lines.index[lines.first[col] + k], ref.lines[col][k].first);
      EXPECT_EQ(lines.value[lines.first[col] + k], ref.lines[col][k].second);
    }
  }
}

// Put elements keep their values in a table while the distinct ones fit in
// 16-bit indices, and each its own value from the first that does not fit
// on; repeats keep their first place and take the last value either way.
TEST(TSparseMatrixBasic, TableFormWhileTheDistinctValuesFit) {
  struct Case {
    int distinct;
    bool tabled;
  };
  for (const Case c : {Case{3, true}, Case{kCsrTableSize, true}, Case{kCsrTableSize + 1, false}}) {
    SCOPED_TRACE(c.distinct);
    TSparseMatrixBasic<double> m(1);
    Reference ref;
    const int n = 400;
    // −0 and 0 are two values; each value's first use in arrival order.
    auto value = [&](int k) { return k % c.distinct == 1 ? -0.0 : 0.5 * (k % c.distinct); };
    int k = 0;
    for (int from = 0; k < c.distinct + 2000; ++from)
      for (int step : {1, 7, 31, 1}) {  // the last one repeats the first
        const int to = (from + step) % n;
        m.Put(from % n, to, value(k));
        ref.Set(to, from % n, value(k));
        ++k;
      }
    EXPECT_EQ(m.Tabled(), c.tabled);
    ExpectStored(m, ref);
    EXPECT_GT(m.Replaced(), 0);
    ref.ExpectSame(m);  // a reference to an element takes the plain form
    EXPECT_FALSE(m.Tabled());
  }
}

// A rewrite of every value keeps the table form while the new values fit;
// when they stop fitting half-way, the entries on each side of that point
// still take their new values.
TEST(TSparseMatrixBasic, RewriteInEitherForm) {
  for (bool spread : {false, true}) {  // new values: all alike, or each its own
    SCOPED_TRACE(spread);
    TSparseMatrixBasic<double> m(1);
    Reference ref;
    const int n = 40000;  // 80000 entries: past the table's room about 4/5 of the way
    for (int from = 0; from < n; ++from)
      for (int to : {(from + 1) % n, (from + 3) % n}) {
        m.Put(from, to, 2.0);
        ref.Set(to, from, 2.0);
      }
    ASSERT_TRUE(m.Tabled());
    auto f = [&](int line, int key, double v) { return v / 3.0 + (spread ? line + key * 1e-6 : 0.0); };
    m.Rewrite(f);
    for (auto& [line, entries] : ref.lines)
      for (auto& [key, v] : entries) v = f(line, key, v);
    EXPECT_EQ(m.Tabled(), !spread);
    ExpectStored(m, ref);
    m.Rewrite(f);  // in the plain form as well
    for (auto& [line, entries] : ref.lines)
      for (auto& [key, v] : entries) v = f(line, key, v);
    ExpectStored(m, ref);
  }
}

// The diagonal goes where an entry (i, i) stands, at the end of the line
// otherwise; after the insertion aids (and the counts) are given back,
// elements can still be inserted and found, in lines whose keys came in any
// order.
TEST(TSparseMatrixBasic, DiagonalAndInsertionsAfterTheAidsAreGivenBack) {
  TSparseMatrixBasic<double> m(1);
  Reference ref;
  const std::vector<std::pair<int, int>> put = {{1, 0}, {0, 0}, {2, 0}, {3, 1}, {0, 1}, {0, 2}, {3, 2}, {1, 3}};
  for (auto [from, to] : put) {
    m.Put(from, to, 1.0 + from);
    ref.Set(to, from, 1.0 + from);
  }
  const std::vector<double> d = {-1.0, -2.0, -3.0, -4.0};
  m.SetDiagonal(d.data(), 4);
  for (int i = 0; i < 4; ++i) ref.Set(i, i, d[i]);
  m.ReleaseInsertionAids();
  EXPECT_TRUE(m.Tabled());
  EXPECT_EQ(m.StoredLines().count, nullptr);  // laid one after the other, the free slots gone
  ExpectStored(m, ref);
  for (auto [from, to] : std::vector<std::pair<int, int>>{{2, 0}, {5, 0}, {4, 1}, {1, 1}}) {
    m(from, to) = 9.0 + from;
    ref.Set(to, from, 9.0 + from);
  }
  ref.ExpectSame(m);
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
