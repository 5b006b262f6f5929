// Vectors and sparse matrices: edge cases, and sparse operations checked
// against a dense or ordered-map reference.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "spmatrix.h"
#include "spmatrix_spec.h"

namespace {

using Entries = std::vector<std::pair<int, double>>;

// Lists the entries in their stored order, so each comparison below also checks that indices are
// kept sorted.
Entries entriesOf(const spvector& v) {
  Entries out;
  for (const spentry& e : v.entries) out.push_back({e.index, e.value});
  return out;
}

// Builds through add rather than set, so zero values in a list stay stored as entries.
spvector make(const Entries& list) {
  spvector v;
  for (auto [i, x] : list) v.add(i, x);
  return v;
}

// set with value 0 removes the entry, or does nothing if it is absent; get gives 0 for any index
// not stored, even one past the last entry.
TEST(SpvectorTest, SetKeepsOrderAndRemovesOnZero) {
  spvector v;
  v.set(3, 0.0);
  EXPECT_TRUE(v.entries.empty());
  v.set(5, 1);
  v.set(2, 1);
  v.set(9, 1);
  EXPECT_EQ(entriesOf(v), (Entries{{2, 1}, {5, 1}, {9, 1}}));
  v.set(5, 7);  // overwrite in the middle
  v.set(9, 8);  // overwrite the last entry
  EXPECT_EQ(entriesOf(v), (Entries{{2, 1}, {5, 7}, {9, 8}}));
  v.set(5, 0.0);
  v.set(4, 0.0);  // absent: nothing happens
  EXPECT_EQ(entriesOf(v), (Entries{{2, 1}, {9, 8}}));
  EXPECT_EQ(v.get(9), 8);
  EXPECT_EQ(v.get(5), 0);
  EXPECT_EQ(v.get(100), 0);
}

// add stores a zero and keeps an entry whose sum reaches zero: index 1 gets 2 then −2 and stays as
// (1, 0).
TEST(SpvectorTest, AddStoresZeroAndAccumulates) {
  spvector v;
  v.add(4, 0.0);
  EXPECT_EQ(entriesOf(v), (Entries{{4, 0}}));
  v.add(1, 2);
  v.add(4, 3);
  v.add(1, -2);
  EXPECT_EQ(entriesOf(v), (Entries{{1, 0}, {4, 3}}));
}

// Random set/add sequences against an ordered map with the same rules.
TEST(SpvectorTest, RandomSetAddMatchesOrderedMap) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> idx(0, 40), op(0, 3), val(-2, 3);
  spvector v;
  std::map<int, double> ref;
  for (int step = 0; step < 4000; ++step) {
    int i = idx(rng);
    double x = val(rng);
    if (op(rng) == 0) {
      v.add(i, x);
      ref[i] += x;
    } else {
      v.set(i, x);
      if (x == 0) ref.erase(i); else ref[i] = x;
    }
  }
  Entries expected(ref.begin(), ref.end());
  EXPECT_EQ(entriesOf(v), expected);
}

// sum is the expected vadd result, product the vmul result (common indices only) and dot the
// result of mul in either order.
struct MergeCase {
  const char* name;
  Entries a, b, sum, product;
  double dot;
};

TEST(SpvectorTest, MergesOfTwoVectors) {
  const MergeCase cases[] = {
      {"overlap with cancelling sum", {{1, 1}, {3, 2}}, {{1, -1}, {2, 5}},
       {{1, 0}, {2, 5}, {3, 2}}, {{1, -1}}, -1},
      {"disjoint", {{0, 1}}, {{5, 2}}, {{0, 1}, {5, 2}}, {}, 0},
      {"empty left", {}, {{2, 3}}, {{2, 3}}, {}, 0},
      {"empty both", {}, {}, {}, {}, 0},
      {"identical indices", {{1, 2}, {4, 3}}, {{1, 5}, {4, -1}}, {{1, 7}, {4, 2}},
       {{1, 10}, {4, -3}}, 7},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    spvector a = make(c.a), b = make(c.b), out;
    // A stale entry at 99 shows that the two-argument vadd and vmul replace everything in out
    // rather than merging into it.
    out.set(99, 1);  // cleared by the operations
    a.vadd(b, out);
    EXPECT_EQ(entriesOf(out), c.sum);
    a.vmul(b, out);
    EXPECT_EQ(entriesOf(out), c.product);
    EXPECT_EQ(a.mul(b), c.dot);
    EXPECT_EQ(b.mul(a), c.dot);
  }
}

// In-place vadd skips an index present only in the argument when its value is 0, but keeps a
// common index whose sum cancels: (1, 1) + (1, −1) stays as (1, 0).
TEST(SpvectorTest, InPlaceVaddSkipsNewZerosKeepsCommonZeros) {
  spvector a = make({{1, 1}});
  a.vadd(make({{2, 0}}));
  EXPECT_EQ(entriesOf(a), (Entries{{1, 1}}));
  spvector b = make({{1, 1}, {5, 2}});
  b.vadd(make({{0, 4}, {1, -1}, {3, 6}, {7, 1}}));
  EXPECT_EQ(entriesOf(b), (Entries{{0, 4}, {1, 0}, {3, 6}, {5, 2}, {7, 1}}));
}

TEST(SpvectorTest, SumMaxScaleAndPrint) {
  spvector v = make({{0, 1.5}, {4, 2}});
  EXPECT_EQ(v.sum(), 3.5);
  EXPECT_EQ(v.max(), 2);
  // max starts from 0, so an all-negative vector gives 0 rather than its largest entry.
  EXPECT_EQ(make({{1, -3}}).max(), 0);
  v.scale(2);
  EXPECT_EQ(entriesOf(v), (Entries{{0, 3}, {4, 4}}));
  testing::internal::CaptureStdout();
  make({{0, 1.5}, {4, 2}}).print();
  // The one-argument vmul prints this message and leaves v unchanged, as checked after the
  // capture.
  v.vmul(v);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "(0, 1.5) (4, 2) \nspvector: vmul(1): unimplemented!\n");
  EXPECT_EQ(entriesOf(v), (Entries{{0, 3}, {4, 4}}));
}

fullvector dense(std::vector<double> x) {
  fullvector v(static_cast<int>(x.size()));
  for (size_t i = 0; i < x.size(); ++i) v[static_cast<int>(i)] = x[i];
  return v;
}

// Copies exactly n values from the raw array, so a resize by copy or init shows up as a new
// length.
std::vector<double> values(const fullvector& v) { return std::vector<double>(v.vec, v.vec + v.n); }

TEST(FullvectorTest, ReductionsStartFromZeroWhereSpecified) {
  fullvector neg = dense({-3, -1});
  // max and absmax start from 0, while min gives the true minimum −3; on an empty vector every
  // reduction and the dot product give 0.
  EXPECT_EQ(neg.max(), 0);
  EXPECT_EQ(neg.min(), -3);
  EXPECT_EQ(neg.absmax(), 3);
  EXPECT_EQ(neg.sum(), -4);
  fullvector empty(0);
  EXPECT_EQ(empty.sum(), 0);
  EXPECT_EQ(empty.max(), 0);
  EXPECT_EQ(empty.absmax(), 0);
  EXPECT_EQ(empty.mul(empty), 0);
}

TEST(FullvectorTest, ElementwiseOperations) {
  fullvector a = dense({1, 2, 3}), b = dense({4, -5, 6}), out(3);
  EXPECT_EQ(a.mul(b), 4 - 10 + 18);
  EXPECT_EQ(a.mul(make({{0, 2}, {2, -1}})), 2 - 3);
  a.vmul(b, out);
  EXPECT_EQ(values(out), (std::vector<double>{4, -10, 18}));
  a.vadd(b, out);
  EXPECT_EQ(values(out), (std::vector<double>{5, -3, 9}));
  a.cpow(3, out);
  EXPECT_EQ(values(out), (std::vector<double>{1, 8, 27}));
  a.cadd(0.5, out);
  EXPECT_EQ(values(out), (std::vector<double>{1.5, 2.5, 3.5}));
  // The copy is deep: c goes {1,2,3} → ×b {4,−10,18} → +a {5,−8,21} → ×2 {10,−16,42}, while a
  // stays {1,2,3}.
  fullvector c = a;  // deep copy
  c.vmul(b);
  c.vadd(a);
  c.scale(2);
  EXPECT_EQ(values(c), (std::vector<double>{10, -16, 42}));
  EXPECT_EQ(values(a), (std::vector<double>{1, 2, 3}));
  // Squared {100,256,1764}, then minus 100, gives {0,156,1664}.
  c.cpow(2);
  c.cadd(-100);
  EXPECT_EQ(values(c), (std::vector<double>{0, 156, 1664}));
  // copy and init both resize the target, to 1 and then 2 entries, and init zeroes them.
  c.copy(dense({7}));
  EXPECT_EQ(values(c), (std::vector<double>{7}));
  c.cset(2.5);
  EXPECT_EQ(values(c), (std::vector<double>{2.5}));
  c.init(2);
  EXPECT_EQ(values(c), (std::vector<double>{0, 0}));
  testing::internal::CaptureStdout();
  dense({1.5, -2, 1e-7}).print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "1.5\t-2\t1e-07\n");
}

// Both orientations against a dense reference: element (i, j) lives in row i
// of spmatrix_r and in column j of spmatrix_c.
TEST(SpmatrixTest, ProductsMatchDenseReference) {
  const double m[3][3] = {{0, 2, 0}, {1, 0, -4}, {0, 3, 5}};
  spmatrix_r r(3);
  spmatrix_c c(3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (m[i][j] != 0) {
        r.set(i, j, m[i][j]);
        c.set(i, j, m[i][j]);
      }
  // Row 1 of m is {1, 0, −4} and column 1 is {2, 0, 3}; only nonzeros are stored, with the other
  // index as the entry index.
  EXPECT_EQ(entriesOf(*r.lines[1]), (Entries{{0, 1}, {2, -4}}));
  EXPECT_EQ(entriesOf(*c.lines[1]), (Entries{{0, 2}, {2, 3}}));
  fullvector x = dense({1, -2, 3}), y(3);
  r.mul(x, y);  // M x
  EXPECT_EQ(values(y), (std::vector<double>{-4, 1 - 12, -6 + 15}));
  c.mul(x, y);  // x M
  EXPECT_EQ(values(y), (std::vector<double>{-2, 2 + 9, 8 + 15}));
  spvector sx = make({{0, 1}, {1, -2}, {2, 3}}), sy;
  r.mul(sx, sy);
  EXPECT_EQ(entriesOf(sy), (Entries{{0, -4}, {1, -11}, {2, 9}}));
  c.mul(sx, sy);
  EXPECT_EQ(entriesOf(sy), (Entries{{0, -2}, {1, 11}, {2, 23}}));
  // sum adds every stored entry: 2 + 1 − 4 + 3 + 5 = 7.
  EXPECT_EQ(r.sum(), 7);
  EXPECT_EQ(c.get(1, 2), -4);
  EXPECT_EQ(r.get(2, 2), 5);

  spmatrix_c single(2);
  single.set(0, 1, 2);
  fullvector x2 = dense({3, 0}), y2 = dense({9, 9});
  // y2 starts as {9, 9} and comes out {0, 6}, so mul overwrites every entry of y, including those
  // with no contribution.
  single.mul(x2, y2);
  EXPECT_EQ(values(y2), (std::vector<double>{0, 6}));
  spvector zero, out;
  single.mul(zero, out);
  EXPECT_TRUE(out.entries.empty());
}

TEST(SpmatrixTest, AdddiagScaleClearAndCopies) {
  spmatrix_r r(2);
  r.adddiag(1);
  EXPECT_EQ(entriesOf(*r.lines[0]), (Entries{{0, 1}}));
  EXPECT_EQ(entriesOf(*r.lines[1]), (Entries{{1, 1}}));
  r.set(1, 0, 4);
  r.scale(0.5);
  EXPECT_EQ(entriesOf(*r.lines[1]), (Entries{{0, 2}, {1, 0.5}}));

  testing::internal::CaptureStdout();
  // The copy constructor prints the start and end lines; copy between sizes 4 and 2 prints only
  // the refusal and leaves big as it was.
  spmatrix_r twin(r);
  spmatrix_r big(4);
  big.set(3, 3, 1);
  big.copy(r);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "copy start\ncopy end\nCan not copy matrices with different dimensions!\n");
  EXPECT_EQ(big.sum(), 1);
  twin.set(0, 0, 9);  // deep copy: r unchanged
  EXPECT_EQ(r.get(0, 0), 0.5);
  spmatrix_r other(2);
  other.copy(twin);
  EXPECT_EQ(other.get(0, 0), 9);
  EXPECT_EQ(other.get(1, 0), 2);
  // clear empties every line but keeps the dimension.
  other.clear();
  EXPECT_EQ(other.n, 2);
  EXPECT_EQ(other.sum(), 0);
}

TEST(SpmatrixTest, PrintFormats) {
  spmatrix_c c(2);
  c.set(0, 1, 5);
  spmatrix_r r(2);
  r.set(1, 0, 2.5);
  testing::internal::CaptureStdout();
  // printfull prints the dense matrix row by row in both orientations, with a tab after each
  // value; printsparse labels lines as col or row.
  c.printfull();
  c.printsparse();
  r.printfull();
  r.printsparse();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "0\t5\t\n0\t0\t\n"
            "col 0: \ncol 1: (0, 5) \n"
            "0\t0\t\n2.5\t0\t\n"
            "row 0: \nrow 1: (0, 2.5) \n");
}

// dimension and capacity are the expected n and line capacity after one dyn_set at (i, j).
struct GrowthCase {
  int initial, i, j;
  int dimension, capacity;
};

// Capacity grows in steps of the initial capacity to the first multiple that holds max(i, j) + 1:
// initial 4 with (9, 2) needs 10 lines and gets 12; initial 100 with (0, 7) needs 8 and stays at
// 100.
TEST(DynSpmatrixTest, GrowthByIncrement) {
  const GrowthCase cases[] = {
      {4, 9, 2, 10, 12}, {4, 2, 9, 10, 12}, {4, 3, 0, 4, 4}, {4, 4, 0, 5, 8},
      {1, 0, 0, 1, 1},   {1, 5, 1, 6, 6},   {100, 0, 7, 8, 100},
  };
  for (const GrowthCase& g : cases) {
    SCOPED_TRACE(testing::Message() << g.initial << ": (" << g.i << ", " << g.j << ")");
    dyn_spmatrix_c c(g.initial);
    dyn_spmatrix_r r(g.initial);
    EXPECT_EQ(c.n, 0);
    c.dyn_set(g.i, g.j, 1.0);
    r.dyn_set(g.i, g.j, 1.0);
    EXPECT_EQ(c.n, g.dimension);
    EXPECT_EQ(c.capacity, g.capacity);
    EXPECT_EQ(r.n, g.dimension);
    EXPECT_EQ(r.capacity, g.capacity);
    EXPECT_EQ(entriesOf(*c.lines[g.j]), (Entries{{g.i, 1.0}}));
    EXPECT_EQ(entriesOf(*r.lines[g.i]), (Entries{{g.j, 1.0}}));
    // Every line up to the capacity exists and is empty, including those past n.
    for (int k = 0; k < c.capacity; ++k) {
      if (k != g.j) {
        EXPECT_TRUE(c.lines[k]->entries.empty());
      }
    }
  }
}

TEST(DynSpmatrixTest, ReplacesRemovesAndExtends) {
  dyn_spmatrix_r r(2);
  r.dyn_set(0, 1, 3);
  r.dyn_set(0, 1, 4);
  r.dyn_set(1, 0, 2);
  // dyn_set with 0 removes the entry, like set.
  r.dyn_set(1, 0, 0);
  EXPECT_EQ(entriesOf(*r.lines[0]), (Entries{{1, 4}}));
  EXPECT_TRUE(r.lines[1]->entries.empty());
  r.dyn_extend(5);
  EXPECT_EQ(r.n, 5);
  // Growth from capacity 2 to hold 5 lines goes 2 → 4 → 6.
  EXPECT_EQ(r.capacity, 6);
  r.dyn_extend(3);  // never shrinks
  EXPECT_EQ(r.n, 5);
  r.set(4, 4, 1);  // the grown lines are usable
  EXPECT_EQ(r.get(4, 4), 1);
}

TEST(SpmatrixSpecTest, RowSumsCountEveryOffDiagonalCall) {
  spmatrix_spec m(3);
  m.dyn_set(1, 2, 0.5);
  m.dyn_set(1, 0, 0.25);
  m.dyn_set(1, 1, -0.75);
  // Only the two off-diagonal calls are summed, 0.5 + 0.25; the diagonal −0.75 is not added.
  EXPECT_EQ(m.rowsum[1], 0.75);
  EXPECT_EQ(m.maxrowsum(), 0.75);
  m.dyn_set(1, 2, 0.5);  // stored again: the sum adds again
  // The stored value is replaced, yet the sum adds each call, so it counts 0.5 twice.
  EXPECT_EQ(m.rowsum[1], 1.25);
  EXPECT_EQ(m.get(1, 2), 0.5);
  m.set(0, 2, 9);  // non-virtual set: not counted
  EXPECT_EQ(m.rowsum[0], 0);
  m.dyn_set(7, 1, 2);  // row beyond the initial capacity
  // rowsum grows with the line capacity in steps of the initial 3: row 7 needs 8 lines, which
  // gives 9, and the new sums start at 0.
  EXPECT_EQ(m.rowsumcap, 9);
  EXPECT_EQ(m.rowsum[7], 2);
  EXPECT_EQ(m.rowsum[8], 0);
  EXPECT_EQ(m.maxrowsum(), 2);
  EXPECT_EQ(m.n, 8);
  dyn_spmatrix_c* base = &m;  // called through the base: still counted
  // dyn_set dispatches to the derived version through a base pointer, so the row sum is still
  // kept.
  base->dyn_set(2, 0, 3);
  EXPECT_EQ(m.maxrowsum(), 3);
  spmatrix_spec negative(2);
  negative.dyn_set(0, 1, -4);
  // maxrowsum starts from 0, so a negative row sum gives 0.
  EXPECT_EQ(negative.maxrowsum(), 0);
  m.freerowsum();
  EXPECT_EQ(m.rowsum, nullptr);
}

}  // namespace
