// The raw model file reader: what it stores for each loader, the quirks of
// the format, and its error messages with line numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "matrixloader.h"
#include "scripted_engine.h"
#include "stored_lines.h"
#include "testsupport.h"

namespace {

using mrs::test::ScratchDir;

// Copies the n doubles behind v.vec so that fullvector contents can be compared with a
// std::vector.
std::vector<double> values(const fullvector& v) { return std::vector<double>(v.vec, v.vec + v.n); }

// Arrow-and-colon syntax with tab-indented lines, a blank line between sections, and both sections
// closed by end.
const char* kTwoStates =
    "matrix Q\n"
    "\t0 -> 1 : 2\n"
    "\t1 -> 0 : 3\n"
    "end\n"
    "\n"
    "vector R\n"
    "\t0 : 1\n"
    "\t1 : 5\n"
    "end\n";

// Each of the three loaders stores the generator with the diagonal as minus the row's rate sum, so
// row 0 is {0:-2, 1:2} and row 1 is {0:3, 1:-3}.
TEST(RawReaderTest, EveryLoaderStoresTheSameLines) {
  ScratchDir dir;
  std::string path = dir.write("two.rrm", kTwoStates);
  const Entries line0{{0, -2}, {1, 2}}, line1{{0, 3}, {1, -3}};

  spmatrix_spec c(100);
  fullvector rc(1);
  VarloxMatrixLoader vl;
  vl.addMatrix("Q", &c);
  vl.addVector("R", &rc);
  vl.loadMatricesFromRaw(path);
  EXPECT_EQ(c.n, 2);
  EXPECT_EQ(lineOf(c, 0), line0);
  EXPECT_EQ(lineOf(c, 1), line1);
  // rowsum of this storage holds the rates into each state: state 0 receives 3 from state 1 and
  // state 1 receives 2 from state 0.
  EXPECT_EQ(c.rowsum[0], 3);  // rates into state 0
  EXPECT_EQ(c.rowsum[1], 2);
  EXPECT_EQ(values(rc), (std::vector<double>{1, 5}));

  dyn_spmatrix_r r(100);
  fullvector rr;
  QuentaMatrixLoader ql;
  ql.addMatrix("Q", &r);
  ql.addVector("R", &rr);
  ql.loadMatricesFromRaw(path);
  EXPECT_EQ(lineOf(r, 0), line0);
  EXPECT_EQ(lineOf(r, 1), line1);
  EXPECT_EQ(values(rr), (std::vector<double>{1, 5}));

  TripletMatrix t;
  fullvector rd;
  MireltMatrixLoader dl;
  dl.addMatrix("Q", &t);
  dl.addVector("R", &rd);
  dl.loadMatricesFromRaw(path);
  // This loader fills plain triplets; denseOf expands them into a full 2 by 2 generator with the
  // diagonal included.
  DenseGenerator d = denseOf(t);
  ASSERT_EQ(d.nrow, 2);
  ASSERT_EQ(d.ncol, 2);
  EXPECT_EQ(d.row[0][0], -2);
  EXPECT_EQ(d.row[0][1], 2);
  EXPECT_EQ(d.row[1][0], 3);
  EXPECT_EQ(d.row[1][1], -3);
  ASSERT_EQ(rd.n, 2);
  EXPECT_EQ(rd[1], 5);
}

// q maps (from, to) to the stored value including the diagonal; an empty r means no vector R is
// expected, so values(r) must also be empty.
struct QuirkCase {
  const char* name;
  const char* text;
  Generator q;                 // in (from, to) terms, diagonal included
  std::vector<double> r;       // empty: no vector R expected
};

TEST(RawReaderTest, FormatQuirks) {
  // In the fourth case, the later 0 1 4 replaces 0 1 2 and 1 0 3 is added, so the diagonals are -4
  // and -3, while the second vector section starts again from zeros and only sets state 1 to 6,
  // giving {0, 6}. In the e-notation case, row 0 sums 10 + 3 to a diagonal of -13.
  const QuirkCase cases[] = {
      {"underscore and equals split names", "type x\nmatrix Q_1\n0=1=4\nend\nvector R_x\n1 = 7\n",
       {{{0, 0}, -4}, {{0, 1}, 4}}, {0, 7}},
      {"description and type lines are ignored",
       "description\nmatrix bogus 1 2\nvector X\nend of it\ntype anything\nmatrix Q\n[0]->[1]:{3}\n",
       {{{0, 0}, -3}, {{0, 1}, 3}}, {}},
      {"an element given twice keeps the later value",
       "matrix Q\n0 1 2\n0 1 5\nend\nvector R\n0 1\n0 4\n",
       {{{0, 0}, -5}, {{0, 1}, 5}}, {4, 0}},
      {"a second matrix section adds, a second vector section restarts",
       "matrix Q\n0 1 2\nend\nvector R\n0 9\n1 9\nend\nmatrix Q\n1 0 3\n0 1 4\nend\nvector R\n1 6\n",
       {{{0, 0}, -4}, {{0, 1}, 4}, {{1, 0}, 3}, {{1, 1}, -3}}, {0, 6}},
      {"a zero rate removes", "matrix Q\n0 1 2\n0 1 0\n2 0 1\n",
       {{{2, 0}, 1}, {{2, 2}, -1}}, {}},
      {"a diagonal rate in the file counts in the line sum", "matrix Q\n0 0 1\n0 1 2\n",
       {{{0, 0}, -3}, {{0, 1}, 2}}, {}},
      {"e-notation with a positive exponent, points at either end",
       "matrix Q\n0 1 1e1\n1 0 2.5E+1\n2 0 .5\n0 2 3.\n007 0 1.25e0\n",
       {{{0, 0}, -13}, {{0, 1}, 10}, {{0, 2}, 3}, {{1, 0}, 25}, {{1, 1}, -25}, {{2, 0}, 0.5},
        {{2, 2}, -0.5}, {{7, 0}, 1.25}, {{7, 7}, -1.25}}, {}},
      {"the vector takes the dimension of the last matrix line",
       "matrix Q\n3 0 1\nend\nvector R\n3 2\n",
       {{{3, 0}, 1}, {{3, 3}, -1}}, {0, 0, 0, 2}},
  };
  for (const QuirkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string path = dir.write("m.rrm", c.text);
    // The 2 given to q does not cap the states, since the cases reach state 7.
    dyn_spmatrix_r q(2);
    fullvector r;
    QuentaMatrixLoader loader;
    loader.addMatrix("Q", &q);
    loader.addVector("R", &r);
    loader.loadMatricesFromRaw(path);
    EXPECT_EQ(generatorOf(q), c.q);
    EXPECT_EQ(values(r), c.r);
    // The model-input loader's triplets give the same generator and vector.
    TripletMatrix t;
    // The model-input path stores triplets and a std::vector, and buildGenerator then compresses
    // the triplets into CSR form.
    std::vector<double> rt;
    ModelLoader ml;
    ml.addMatrix("Q", &t);
    ml.addVector("R", &rt);
    ml.loadMatricesFromRaw(path);
    CsrMatrix csr;
    buildGenerator(t, csr);
    Generator g;
    // Value(i, e) is used instead of val because the values may sit in a table; zeros are skipped
    // so that removed entries leave no key, matching the expected maps.
    for (int i = 0; i < csr.n; ++i)
      for (int e = csr.ptr[i]; e < csr.ptr[i + 1]; ++e)
        if (csr.Value(i, e) != 0.0) g[{i, csr.col[e]}] = csr.Value(i, e);
    EXPECT_EQ(g, c.q);
    EXPECT_EQ(rt, c.r);
  }
}

// A file far larger than one read of the reader: lines of varied length cross
// every buffer boundary and each one is still read whole, and numbered.
TEST(RawReaderTest, LargeFileReadsEveryLine) {
  // A ring of 60000 transitions i -> (i+1) mod n; 0 to 6 leading spaces and 0 to 10 trailing tabs
  // vary the line lengths so that they fall across read-buffer boundaries at many offsets.
  const int n = 60000;
  std::string text = "matrix Q\n";
  for (int i = 0; i < n; ++i)
    text += std::string(i % 7, ' ') + std::to_string(i) + " -> " + std::to_string((i + 1) % n) +
            " : " + std::to_string(1 + i % 5) + std::string(i % 11, '\t') + "\n";
  // The lines after the ring are end (n+2), vector R (n+3), the value (n+4), end (n+5) and bogus
  // (n+6), which is why the error below is expected at line n + 6.
  text += "end\nvector R\n" + std::to_string(n - 1) + " : 3\nend\nbogus\n";
  ScratchDir dir;
  std::string path = dir.write("ring.rrm", text);
  dyn_spmatrix_r q(2);
  fullvector r;
  QuentaMatrixLoader loader;
  loader.addMatrix("Q", &q);
  loader.addVector("R", &r);
  // The last line is an error: every line before it was counted.
  EXPECT_EXIT(loader.loadMatricesFromRaw(path), ::testing::ExitedWithCode(1),
              "In line " + std::to_string(n + 6) + ": unexpected token 'bogus'");
  // Cutting the last six characters removes exactly "bogus\n", which leaves a valid file.
  std::string good = dir.write("good.rrm", text.substr(0, text.size() - 6));
  loader.loadMatricesFromRaw(good);
  ASSERT_EQ(q.n, n);
  // Samples every 997th state, checking the rate 1 + i % 5 off the diagonal and its negation on
  // it.
  for (int i = 0; i < n; i += 997) {
    EXPECT_EQ(q.get(i, (i + 1) % n), 1 + i % 5) << i;
    EXPECT_EQ(q.get(i, i), -(1 + i % 5)) << i;
  }
  ASSERT_EQ(r.n, n);
  EXPECT_EQ(r.vec[n - 1], 3);
}

// A dense matrix may be wider than tall after reading; it is made square and
// the vectors take the larger count.
TEST(RawReaderTest, DenseMatrixIsMadeSquare) {
  ScratchDir dir;
  // "0 3 1" makes column 3 appear while only rows 0 and 1 exist, and the vector index 3 is allowed
  // because vectors take the larger count, 4.
  std::string path = dir.write("wide.rrm", "matrix Q\n0 3 1\n1 0 2\nend\nvector R\n3 8\n");
  TripletMatrix t;
  fullvector r;
  MireltMatrixLoader loader;
  loader.addMatrix("Q", &t);
  loader.addVector("R", &r);
  loader.loadMatricesFromRaw(path);
  DenseGenerator d = denseOf(t);
  ASSERT_EQ(d.nrow, 4);
  ASSERT_EQ(d.ncol, 4);
  EXPECT_EQ(d.row[0][0], -1);
  EXPECT_EQ(d.row[1][1], -2);
  // Rows 2 and 3 have no transitions, so their diagonals stay 0 after squaring.
  EXPECT_EQ(d.row[3][3], 0);
  ASSERT_EQ(r.n, 4);
  EXPECT_EQ(r[3], 8);
}

// Elements in random order read from a raw file and delivered by the engine
// end in the same stored matrix, row sums included.
TEST(RawReaderTest, RawAndDescriptionInputStoreTheSame) {
  // Fixed seed; rates are multiples of 1/8 between 0.125 and 2, which %g prints exactly, so the
  // raw text and the scripted doubles are equal. Repeated positions and self-loops can occur, and
  // both paths must resolve them alike.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> state(0, 49), rate(1, 16);
  std::string text = "matrix Q\n";
  ScriptedDescription script{50, {}};
  for (int k = 0; k < 400; ++k) {
    int from = state(rng), to = state(rng);
    double v = rate(rng) / 8.0;
    script.elements.push_back({from, to, v});
    char line[64];
    std::snprintf(line, sizeof line, "\t%d -> %d : %g\n", from, to, v);
    text += line;
  }
  // Guarantees that the raw file mentions state 49, since its dimension follows the largest index,
  // matching the 50 states of the description.
  script.elements.push_back({49, 48, 1.0});  // the description's last state takes part
  text += "49 48 1\n";
  // loadMatrix("Q", "q") below takes its elements from this global script under the key "q".
  scriptedDescriptions["q"] = script;
  ScratchDir dir;
  std::string path = dir.write("random.rrm", text);

  spmatrix_spec fromRaw(8), fromRules(8);
  VarloxMatrixLoader a, b;
  a.addMatrix("Q", &fromRaw);
  b.addMatrix("Q", &fromRules);
  a.loadMatricesFromRaw(path);
  b.loadMatrix("Q", "q");
  EXPECT_EQ(fromRaw.n, 50);
  EXPECT_EQ(generatorOf(fromRaw), generatorOf(fromRules));
  // Row sums are checked separately because generatorOf compares only the stored entries.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(fromRaw.rowsum[i], fromRules.rowsum[i]) << i;
}

struct ErrorCase {
  const char* name;
  std::string text;
  std::string message;
};

// Anchors the message with ^ and $ and backslash-escapes every regex metacharacter, so the death
// test demands the whole of stderr literally.
std::string escapeRegex(const std::string& s) {
  std::string out = "^";
  for (char ch : s) {
    if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) out += '\\';
    out += ch;
  }
  return out + "$";
}

TEST(RawReaderDeathTest, ErrorsReportTheLineAndEndWithStatusOne) {
  const ErrorCase cases[] = {
      {"vector before any matrix", "vector R\n0 1\n", "No matrix definition found prior to vector 'R'!"},
      {"empty matrix section gives no dimension", "matrix Q\nend\nvector R\n",
       "No matrix definition found prior to vector 'R'!"},
      {"unknown matrix", "matrix Q\n0 1 2\nend\nmatrix X\n", "In line 4: Unknown matrix name 'X'!\n"},
      {"unknown vector", "matrix Q\n0 1 2\nend\nvector S\n", "In line 4: Unknown matrix name 'S'!\n"},
      {"rate missing", "matrix Q\n0 1\n", "'Rate' field missing in matrix definition (line 2)\n"},
      {"target missing", "type\nmatrix Q\n\n0 :\n", "'To' field missing in matrix definition (line 4)\n"},
      {"value missing", "matrix Q\n0 1 2\nend\nvector R\n(1)\n",
       "'Value' field missing in vector definition (line 5)\n"},
      {"blank lines count", "\nmatrixx Q\n", "In line 2: unexpected token 'matrixx'!\n"},
      {"keywords are case-sensitive", "Matrix Q\n", "In line 1: unexpected token 'Matrix'!\n"},
      {"end at top level", "matrix Q\n0 1 2\nend\nend\n", "In line 4: unexpected token 'end'!\n"},
      {"lines of an ignored section count", "description\n\nx\nend\nvector\n",
       "In line 5: 'vector' without a name!\n"},
      {"matrix without a name", "matrix ->\n", "In line 1: 'matrix' without a name!\n"},
      {"vector index beyond the matrix", "matrix Q\n0 1 2\nend\nvector R\n2 1\n",
       "In line 5: state index 2 is beyond the vector length 2!\n"},
      {"huge state index", "matrix Q\n0 99999999999999999999 1\n",
       "In line 2: state index '99999999999999999999' is out of range!\n"},
      {"rate overflowing to infinity", "matrix Q\n0 1 1e999\nend\n", "In line 2: rate '1e999' is not a finite number!\n"},
      {"rate inf", "matrix Q\n0 1 inf\nend\n", "In line 2: rate 'inf' is not a finite number!\n"},
      {"rate nan", "matrix Q\n0 1 nan\nend\n", "In line 2: rate 'nan' is not a finite number!\n"},
      {"reward overflowing to infinity", "matrix Q\n0 1 1\nend\nvector R\n0 1e3081\n",
       "In line 5: value '1e3081' is not a finite number!\n"},
      // Numbers the delimiters or a lenient conversion would misread.
      {"rate with letters", "matrix Q\n0 1 abc\n",
       "In line 2: rate 'abc' is not a plain unsigned decimal number!\n"},
      {"rate with a trailing letter", "matrix Q\n0 1 2x\n",
       "In line 2: rate '2x' is not a plain unsigned decimal number!\n"},
      {"decimal comma", "matrix Q\n0 1 1,5\n",
       "In line 2: unexpected token '1,5' after the rate!\n"},
      {"negative exponent", "matrix Q\n0 1 2e-5\n",
       "In line 2: rate '2e-5' is not a plain unsigned decimal number!\n"},
      {"negative rate", "matrix Q\n0 -> 1 : -2\n",
       "In line 2: rate '-2' is not a plain unsigned decimal number!\n"},
      {"plus sign", "matrix Q\n0 1 +2\n", "In line 2: rate '+2' is not a plain unsigned decimal number!\n"},
      {"hexadecimal", "matrix Q\n0 1 0x10\n", "In line 2: rate '0x10' is not a plain unsigned decimal number!\n"},
      {"exponent without digits", "matrix Q\n0 1 1e\n", "In line 2: rate '1e' is not a plain unsigned decimal number!\n"},
      {"negative index", "matrix Q\n0 -> -1 : 2\n",
       "In line 2: state index '-1' is not a whole number without a sign!\n"},
      {"fractional index", "matrix Q\n0 1.5 2\n",
       "In line 2: state index '1.5' is not a whole number without a sign!\n"},
      {"index with letters", "matrix Q\nx1 0 2\n",
       "In line 2: state index 'x1' is not a whole number without a sign!\n"},
      {"extra token on a matrix line", "matrix Q\n0 1 2 junk\n",
       "In line 2: unexpected token 'junk' after the rate!\n"},
      {"extra token on a vector line", "matrix Q\n0 1 2\nend\nvector R\n0 1 9\n",
       "In line 5: unexpected token '9' after the value!\n"},
      {"negative vector value", "matrix Q\n0 1 2\nend\nvector R\n0 : -1\n",
       "In line 5: value '-1' is not a plain unsigned decimal number!\n"},
      {"a long token is quoted cut", "matrix Q\n0 1 " + std::string(300, 'z') + "\n",
       "In line 2: rate '" + std::string(80, 'z') + "...' is not a plain unsigned decimal number!\n"},
      {"a NUL byte", std::string("matrix Q\n0 1\0 2\n", 15), "In line 2: a NUL byte: this is not a text file!\n"},
      {"at most 1022 characters make a line", "type" + std::string(1018, ' ') + "junk\n",
       "In line 2: unexpected token 'junk'!\n"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string path = dir.write("bad.rrm", c.text);
    // Each case builds a fresh loader inside the child, so one failure cannot affect the next
    // case; every error ends the process with status 1.
    EXPECT_EXIT(
        {
          dyn_spmatrix_r q(4);
          fullvector r;
          QuentaMatrixLoader loader;
          loader.addMatrix("Q", &q);
          loader.addVector("R", &r);
          loader.loadMatricesFromRaw(path);
        },
        ::testing::ExitedWithCode(1), escapeRegex(c.message));
  }
  // A file that cannot be opened is reported with its path in parentheses, again with status 1.
  EXPECT_EXIT(
      {
        QuentaMatrixLoader loader;
        loader.loadMatricesFromRaw("/nonexistent/dir/model.rrm");
      },
      ::testing::ExitedWithCode(1), "^Can not open input file! \\('/nonexistent/dir/model.rrm'\\)\n$");
}

}  // namespace

namespace {

// Copies the triplets in their given order under the state count n, which may exceed the largest
// index used.
TripletMatrix ListOf(int n, const std::vector<Triplet>& t) {
  TripletMatrix m;
  m.n = n;
  for (const Triplet& x : t) m.entries.push_back(x);
  return m;
}

// Rows in increasing order are compressed one after the other, any other
// order goes through the general build: both give the same generator,
// repeated positions (the later rate wins) and stored diagonals included.
TEST(BuildGeneratorTest, OrderedAndUnorderedArrivalsAgree) {
  // Fixed seed; one arrival in four (coin == 0) is a self-loop, and the rates 0.5 + k % 7 repeat,
  // so repeated positions with different rates occur.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> state(0, 39), coin(0, 3);
  std::vector<Triplet> arrivals;
  for (int k = 0; k < 400; ++k) {
    int from = state(rng), to = coin(rng) == 0 ? from : state(rng);
    arrivals.push_back({from, to, 0.5 + k % 7});
  }
  std::vector<Triplet> sorted = arrivals;
  // A stable sort by source keeps the arrival order within each row, so the later of two repeated
  // positions stays later and wins in both builds.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Triplet& a, const Triplet& b) { return a.from < b.from; });
  // States run only from 0 to 39, so rows 40 to 44 are empty and must still get row pointers and a
  // diagonal.
  const TripletMatrix unordered = ListOf(45, arrivals);  // the last states have no transitions
  const TripletMatrix ordered = ListOf(45, sorted);
  CsrMatrix a, b;
  buildGenerator(unordered, a);
  buildGenerator(ordered, b);
  // The row-ordered build ends with tabled values; CsrUsePlainValues brings both to a value per
  // entry so that val can be compared directly.
  EXPECT_TRUE(b.tabled);
  CsrUsePlainValues(a);
  CsrUsePlainValues(b);
  EXPECT_EQ(a.ptr, b.ptr);
  EXPECT_EQ(a.col, b.col);
  EXPECT_EQ(a.val, b.val);
  EXPECT_EQ(a.diag, b.diag);
  // The diagonal is minus the row's sum with the stored diagonal rate in it.
  std::vector<double> storedDiagonal(a.n, 0.0);
  for (const Triplet& t : arrivals)
    if (t.from == t.to) storedDiagonal[t.from] = t.rate;
  for (int i = 0; i < a.n; ++i) {
    double s = 0.0;
    for (int e = a.ptr[i]; e < a.ptr[i + 1]; ++e) s += a.val[e];
    EXPECT_NEAR(s, -storedDiagonal[i], 1e-12) << i;
  }
}

// Using the triplets up gives their blocks back while the rows are built: the
// matrix must be the one built from a kept copy, for an ordered model large
// enough that many blocks go back, and for an unordered one. The rates of
// the third case are all distinct, so that the value table fills up part way
// through the rows (off-diagonal and diagonal values beyond 65,536 together)
// and the rows before are written out with a value per entry.
TEST(BuildGeneratorTest, UsingTheTripletsUpBuildsTheSameMatrix) {
  // 200000 states with 1 to 6 transitions each, within ±300 and clamped into range; there are only
  // 11 distinct off-diagonal rates, so the table holds, while the distinct list gives each of the
  // first 40000 states' rates its own value.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> jump(-300, 300), degree(1, 6);
  const int n = 200000;
  std::vector<Triplet> sorted, distinct;
  for (int from = 0; from < n; ++from)
    for (int k = degree(rng); k > 0; --k) {
      int to = std::clamp(from + jump(rng), 0, n - 1);
      sorted.push_back({from, to, 0.25 + (from + k) % 11});
      if (from < 40000) distinct.push_back({from, to, 1.0 + 1e-6 * static_cast<double>(distinct.size())});
    }
  std::vector<Triplet> shuffled = sorted;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (const std::vector<Triplet>* t : {&sorted, &shuffled, &distinct}) {
    TripletMatrix m = ListOf(n, *t);
    CsrMatrix kept, usedUp, reference;
    // The first build reads the lvalue and keeps m, and the second consumes it, which must leave
    // its entries empty.
    buildGenerator(m, kept);
    buildGenerator(std::move(m), usedUp);
    EXPECT_TRUE(m.entries.empty());
    EXPECT_EQ(kept.tabled, t != &distinct);
    // The reference: compressed with a value per entry, the diagonal summed
    // over each row in column order.
    CsrFromTriplets(n, *t, reference, CsrDuplicates::kReplace);
    CsrUsePlainValues(reference);
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int e = reference.ptr[i]; e < reference.ptr[i + 1]; ++e) s += reference.val[e];
      reference.val[reference.diag[i]] = 0.0 - s;
    }
    CsrUsePlainValues(kept);
    CsrUsePlainValues(usedUp);
    EXPECT_EQ(kept.ptr, usedUp.ptr);
    EXPECT_EQ(kept.col, usedUp.col);
    EXPECT_EQ(kept.val, usedUp.val);
    EXPECT_EQ(kept.diag, usedUp.diag);
    EXPECT_EQ(reference.col, kept.col);
    EXPECT_EQ(reference.val, kept.val);
    EXPECT_EQ(reference.diag, kept.diag);
  }
}

}  // namespace
