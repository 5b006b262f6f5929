// Storage rules of the loader family, driven by a scripted engine: the
// orientation of every loader, the diagonal rule, the dimension after a load,
// and the independence from the order in which elements arrive.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "matrixloader.h"
#include "scripted_engine.h"
#include "stored_lines.h"

namespace {


// Only nonzero entries enter the map, so generators compare equal whatever zeros a storage keeps
// explicitly.
Generator generatorOf(const DenseGenerator& m) {
  Generator g;
  for (int i = 0; i < m.nrow; ++i)
    for (int j = 0; j < m.ncol; ++j)
      if (m.row[i][j] != 0.0) g[{i, j}] = m.row[i][j];
  return g;
}

// Three states, with state 0 leaving for 1 at rate 2 and for 2 at rate 3.
ScriptedDescription twoTransitions() {
  return {3, {{0, 1, 2.0}, {0, 2, 3.0}}};
}

class LoaderHooksTest : public ::testing::Test {
 protected:
  // scriptedDescriptions and scriptedLoadCount are global to the scripted engine; clearing them
  // keeps one test's scripts and counts out of the next.
  void SetUp() override {
    scriptedDescriptions.clear();
    scriptedLoadCount = 0;
  }
};

TEST_F(LoaderHooksTest, ColumnLoadersHoldTransposedGeneratorAndRowSumsOfTargets) {
  scriptedDescriptions["q"] = twoTransitions();
  spmatrix_spec q(2);
  VarloxMatrixLoader loader;
  loader.addMatrix("Q", &q);
  loader.loadMatrix("Q", "q");
  EXPECT_EQ(q.n, 3);
  EXPECT_EQ(lineOf(q, 0), (Entries{{0, -5}, {1, 2}, {2, 3}}));
  EXPECT_TRUE(lineOf(q, 1).empty());
  EXPECT_TRUE(lineOf(q, 2).empty());
  // get takes (to, from) here, so the rate 0 → 1 is read as get(1, 0).
  EXPECT_EQ(q.get(1, 0), 2);  // element (to, from)
  EXPECT_EQ(q.get(0, 1), 0);
  // The row sums add rates per target: nothing enters 0, 2 enters 1 and 3 enters 2.
  EXPECT_EQ(q.rowsum[0], 0);
  EXPECT_EQ(q.rowsum[1], 2);
  EXPECT_EQ(q.rowsum[2], 3);
  EXPECT_EQ(q.maxrowsum(), 3);

  spmatrix_spec p(100);
  PILMatrixLoader pil;
  pil.addMatrix("Q", &p);
  pil.loadMatrix("Q", "q");
  // PILMatrixLoader must store the same nonzero entries as VarloxMatrixLoader.
  EXPECT_EQ(generatorOf(p), generatorOf(q));
  EXPECT_EQ(p.maxrowsum(), 3);
}

TEST_F(LoaderHooksTest, RowLoadersHoldGenerator) {
  scriptedDescriptions["q"] = twoTransitions();
  dyn_spmatrix_r quenta(100), plain(100);
  TripletMatrix triplets;
  QuentaMatrixLoader ql;
  MatrixLoader ml;
  MireltMatrixLoader dl;
  ql.addMatrix("Q", &quenta);
  ml.addMatrix("Q", &plain);
  dl.addMatrix("Q", &triplets);
  ql.loadMatrix("Q", "q");
  ml.loadMatrix("Q", "q");
  dl.loadMatrix("Q", "q");
  DenseGenerator dense = denseOf(triplets);
  EXPECT_EQ(lineOf(quenta, 0), (Entries{{0, -5}, {1, 2}, {2, 3}}));
  EXPECT_EQ(quenta.get(0, 1), 2);
  // MatrixLoader stores no diagonal, but it still sets n to 3.
  EXPECT_EQ(lineOf(plain, 0), (Entries{{1, 2}, {2, 3}}));  // no diagonal
  EXPECT_EQ(plain.n, 3);
  ASSERT_EQ(dense.nrow, 3);
  ASSERT_EQ(dense.ncol, 3);
  EXPECT_EQ(generatorOf(dense), generatorOf(quenta));
  EXPECT_EQ(dense.row[1][1], 0.0);
  // State 1 has no outgoing rates; the stored diagonal must be +0 rather than the -0 that negating
  // an empty sum can give.
  EXPECT_FALSE(std::signbit(dense.row[1][1]));  // an empty row's diagonal is +0
}

// An absorbing last state has no transitions; it must still be a state of
// the matrix, so that its reward has a place.
TEST_F(LoaderHooksTest, StatesWithoutTransitionsKeepTheirPlace) {
  // Five states are declared, but transitions join only states 0 and 1; in the "r" script, to = -1
  // marks a vector element.
  scriptedDescriptions["q"] = {5, {{1, 0, 1.0}, {0, 1, 2.0}}};
  scriptedDescriptions["r"] = {5, {{4, -1, 7.0}, {0, -1, 1.0}}};
  spmatrix_spec c(2);
  dyn_spmatrix_r r(2), plain(2);
  TripletMatrix triplets;
  VarloxMatrixLoader cl;
  QuentaMatrixLoader rl;
  MatrixLoader pl;
  MireltMatrixLoader dl;
  cl.addMatrix("Q", &c);
  rl.addMatrix("Q", &r);
  pl.addMatrix("Q", &plain);
  dl.addMatrix("Q", &triplets);
  cl.loadMatrix("Q", "q");
  rl.loadMatrix("Q", "q");
  pl.loadMatrix("Q", "q");
  dl.loadMatrix("Q", "q");
  DenseGenerator dense = denseOf(triplets);
  EXPECT_EQ(c.n, 5);
  EXPECT_EQ(r.n, 5);
  EXPECT_EQ(plain.n, 5);
  EXPECT_EQ(dense.nrow, 5);
  EXPECT_EQ(dense.ncol, 5);
  // The diagonals are -2 for state 0 and -1 for state 1.
  EXPECT_EQ(generatorOf(c), (Generator{{{0, 0}, -2}, {{0, 1}, 2}, {{1, 0}, 1}, {{1, 1}, -1}}));
  EXPECT_EQ(generatorOf(dense), generatorOf(r));

  // Sized by plain.n (5), the reward reaches the last state 4; state 2 gets no element and keeps
  // 0.
  fullvector reward(plain.n);
  pl.addVector("R", &reward);
  pl.loadVector("R", "r");
  EXPECT_EQ(reward[4], 7);
  EXPECT_EQ(reward[0], 1);
  EXPECT_EQ(reward[2], 0);
}

// One scripted element, kept so the expected matrix and the row sums can be built from the same
// list.
struct Call {
  int from, to;
  double value;
};

// Elements in any order, repeated pairs and zero rates give the same stored
// matrix as the rules "the last value wins, 0 removes", and the row sums add
// every call in arrival order.
TEST_F(LoaderHooksTest, ArrivalOrderDoesNotChangeContents) {
  // A fixed seed keeps the random script the same on every run; states fall in 0..29 and rates in
  // {0, 0.25, 0.5, 0.75, 1}.
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> state(0, 29), rate(0, 4);
  std::vector<Call> calls;
  for (int k = 0; k < 600; ++k) calls.push_back({state(rng), state(rng), rate(rng) * 0.25});
  // 3001 elements from state 31 to targets 3000 down to 0, with rate 1 + t; the target 3000 makes
  // n 3001 although the script declares 40 states.
  for (int t = 3000; t >= 0; --t) calls.push_back({31, t, 1.0 + t});  // one long line, descending
  ScriptedDescription script{40, {}};
  Generator last;
  std::map<int, double> rowsum;
  for (const Call& c : calls) {
    script.elements.push_back({c.from, c.to, c.value});
    // The expected content follows "the last value wins, 0 removes".
    if (c.value == 0.0) last.erase({c.from, c.to}); else last[{c.from, c.to}] = c.value;
    // Row sums add every off-diagonal call for its target, including values later overwritten and
    // zeros.
    if (c.from != c.to) rowsum[c.to] += c.value;
  }
  scriptedDescriptions["q"] = script;
  Generator expected = last;
  std::map<int, double> lineSum;
  // Each line's sum comes from the surviving values only; a line whose sum is 0 gets no diagonal
  // entry.
  for (auto& [key, v] : last) lineSum[key.first] += v;
  for (int k = 0; k < 3001; ++k) {
    double s = lineSum.count(k) ? lineSum[k] : 0.0;
    if (s != 0.0) expected[{k, k}] = -s; else expected.erase({k, k});
  }

  spmatrix_spec c(7);
  dyn_spmatrix_r r(7);
  VarloxMatrixLoader cl;
  QuentaMatrixLoader rl;
  cl.addMatrix("Q", &c);
  rl.addMatrix("Q", &r);
  cl.loadMatrix("Q", "q");
  rl.loadMatrix("Q", "q");
  EXPECT_EQ(c.n, 3001);
  EXPECT_EQ(r.n, 3001);
  // The capacity grows in steps of 7: the smallest multiple of 7 not below 3001 is 429 × 7 = 3003.
  EXPECT_EQ(c.capacity, 3003);  // grown by the increment 7
  EXPECT_EQ(generatorOf(c), expected);
  EXPECT_EQ(generatorOf(r), expected);
  for (int i = 0; i < 3001; ++i) {
    double want = rowsum.count(i) ? rowsum[i] : 0.0;
    // ASSERT stops at the first wrong row rather than reporting up to 3001 failures.
    ASSERT_EQ(c.rowsum[i], want) << "row " << i;
  }
}

TEST_F(LoaderHooksTest, RegistrationDecidesTheTarget) {
  scriptedDescriptions["q"] = twoTransitions();
  dyn_spmatrix_r first(10), second(10);
  QuentaMatrixLoader loader;
  // Without a registered target, the load does not run the engine, yet afterwards "Q" is present
  // in matrices.
  loader.loadMatrix("Q", "q");  // never registered: nothing is loaded
  EXPECT_EQ(scriptedLoadCount, 0);
  EXPECT_EQ(loader.matrices.count("Q"), 1u);
  loader.addMatrix("Q", &first);
  // The second registration replaces the first: only second receives the elements, and first keeps
  // n = 0.
  loader.addMatrix("Q", &second);
  loader.loadMatrix("Q", "q");
  EXPECT_EQ(scriptedLoadCount, 1);
  EXPECT_EQ(first.n, 0);
  EXPECT_EQ(second.get(0, 2), 3);
}

TEST_F(LoaderHooksTest, VectorHookWritesElementsInPlace) {
  // State 2 is written twice, so the last value, 6, must remain; the negative -2 is stored as
  // given, and state 1 keeps 0.
  scriptedDescriptions["r"] = {3, {{2, -1, 5.0}, {0, -1, -2.0}, {2, -1, 6.0}}};
  fullvector r(3);
  fullvector c(3);
  QuentaMatrixLoader ql;
  MireltMatrixLoader dl;
  ql.addVector("R", &r);
  dl.addVector("R", &c);
  ql.loadVector("R", "r");
  dl.loadVector("R", "r");
  EXPECT_EQ(std::vector<double>(r.vec, r.vec + 3), (std::vector<double>{-2, 0, 6}));
  EXPECT_EQ(std::vector<double>(c.vec, c.vec + 3), (std::vector<double>{-2, 0, 6}));
}

using LoaderHooksDeathTest = LoaderHooksTest;

TEST_F(LoaderHooksDeathTest, ElementsWithNowhereToGoEndTheProgram) {
  // A vector element for state 3 is one past a vector of length 3.
  scriptedDescriptions["r"] = {4, {{3, -1, 1.0}}};
  scriptedDescriptions["q"] = twoTransitions();
  EXPECT_EXIT(
      {
        fullvector r(3);
        QuentaMatrixLoader l;
        l.addVector("R", &r);
        l.loadVector("R", "r");
      },
      ::testing::ExitedWithCode(1), "^Vector element of state 3 is beyond the vector length 3!\n$");
  EXPECT_EXIT(
      {
        fullvector r(3);
        QuentaMatrixLoader l;
        l.addVector("R", &r);
        l.loadVector("R", "q");  // matrix elements, no matrix selected
      },
      ::testing::ExitedWithCode(1), "^Matrix element 0 -> 1 arrives while no matrix is selected!\n$");
  EXPECT_EXIT(
      {
        dyn_spmatrix_r q(3);
        QuentaMatrixLoader l;
        l.addMatrix("Q", &q);
        l.loadMatrix("Q", "r");  // vector elements, no vector selected
      },
      ::testing::ExitedWithCode(1),
      "^Vector element of state 3 arrives while no vector is selected!\n$");
}

}  // namespace
