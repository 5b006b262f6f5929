// The loaders on real model descriptions: orientation, diagonal and row sums
// of the stored generator, compared with hand-computed values and with the
// same model read from a raw file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "matrixloader.h"
#include "stored_lines.h"
#include "testsupport.h"

namespace {

using namespace mrs::test;

const char* kFork =
    "State\nx : 0 To 2;\nMatrix\n"
    "x == 0 : [x] -> [x+2] = 3;\n"
    "x == 0 : [x] -> [x+1] = 2;\n";

TEST(LoaderEngineTest, EveryLoaderStoresTheTransitionsOutOfAStateInItsLine) {
  ScratchDir dir;
  std::string fork = dir.write("fork.mdl", kFork);
  const Entries line0{{0, -5}, {1, 2}, {2, 3}};

  spmatrix_spec c(100);
  VarloxMatrixLoader vl;
  vl.addMatrix("Q", &c);
  vl.loadMatrix("Q", fork);
  // n counts the three states x = 0..2; it does not follow the 100 given to the constructor.
  ASSERT_EQ(c.n, 3);
  EXPECT_EQ(lineOf(c, 0), line0);
  EXPECT_TRUE(lineOf(c, 1).empty());
  EXPECT_TRUE(lineOf(c, 2).empty());
  // rowsum is kept per target state: state 1 receives 2 and state 2 receives 3, so the largest,
  // maxrowsum, is 3.
  EXPECT_EQ(c.rowsum[1], 2);
  EXPECT_EQ(c.rowsum[2], 3);
  EXPECT_EQ(c.maxrowsum(), 3);

  dyn_spmatrix_r r(100), plain(100);
  QuentaMatrixLoader ql;
  MatrixLoader ml;
  ql.addMatrix("Q", &r);
  ml.addMatrix("Q", &plain);
  ql.loadMatrix("Q", fork);
  ml.loadMatrix("Q", fork);
  EXPECT_EQ(lineOf(r, 0), line0);
  // MatrixLoader stores the same line without the diagonal entry.
  EXPECT_EQ(lineOf(plain, 0), (Entries{{1, 2}, {2, 3}}));

  TripletMatrix t;
  MireltMatrixLoader dl;
  dl.addMatrix("Q", &t);
  dl.loadMatrix("Q", fork);
  // The triplets are expanded into a dense 3 by 3 matrix; row 1 has no transitions, so its norm is
  // 0.
  DenseGenerator d = denseOf(t);
  ASSERT_EQ(d.nrow, 3);
  ASSERT_EQ(d.ncol, 3);
  EXPECT_EQ(d.row[0][0], -5);
  EXPECT_EQ(d.row[0][2], 3);
  EXPECT_EQ(d.rownorm(1), 0);
}

// The failure chain: @fail = 0 (absorbing), x = 0, 1, 2 are the states 1 to 3.
TEST(LoaderEngineTest, DescriptionAndRawFileGiveTheSameGenerator) {
  ScratchDir dir;
  // The raw form of the same chain: each line is "from -> to : rate", where "->" and ":" are only
  // delimiters, and "end" closes the matrix section.
  std::string raw = dir.write("chain.rrm",
                              "matrix Q\n\t1 -> 0 : 0.01\n\t1 -> 2 : 2\n\t2 -> 0 : 0.01\n"
                              "\t2 -> 1 : 1.5\n\t2 -> 3 : 2\n\t3 -> 0 : 0.01\n\t3 -> 2 : 3\nend\n");
  spmatrix_spec fromRules(2), fromRaw(2);
  VarloxMatrixLoader a, b;
  a.addMatrix("Q", &fromRules);
  b.addMatrix("Q", &fromRaw);
  // One loader reads the rule description and the other reads the raw file; both must give the
  // same lines and row sums.
  a.loadMatrix("Q", ExamplePath("tovrat_fail_chain.mdl"));
  b.loadMatricesFromRaw(raw);
  // Four states: the absorbing @fail state 0 and x = 0, 1, 2 as states 1 to 3.
  ASSERT_EQ(fromRules.n, 4);
  const std::vector<Entries> expected{
      {},
      {{0, 0.01}, {1, -(0.01 + 2.0)}, {2, 2}},
      {{0, 0.01}, {1, 1.5}, {2, -(0.01 + 1.5 + 2.0)}, {3, 2}},
      {{0, 0.01}, {2, 3}, {3, -(0.01 + 3.0)}},
  };
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(lineOf(fromRules, k), expected[k]) << "line " << k;
    EXPECT_EQ(lineOf(fromRaw, k), expected[k]) << "line " << k;
  }
  // The rates into each state from the others: state 0 receives 0.01 from each of states 1 to 3,
  // and state 2 receives 2 from state 1 and 3 from state 3.
  const double into[4] = {0.01 + 0.01 + 0.01, 1.5, 2.0 + 3.0, 2.0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fromRules.rowsum[i], into[i]) << i;
    EXPECT_EQ(fromRaw.rowsum[i], into[i]) << i;
  }
}

TEST(LoaderEngineTest, LastStateWithoutTransitionsStaysAState) {
  ScratchDir dir;
  // Only x = 0 has a transition, yet x = 2 must still count as a state so that the reward [x] = x
  // has a place for it.
  std::string q = dir.write("q.mdl", "State\nx : 0 To 2;\nMatrix\nx < 1 : [x] -> [x+1] = 1;\n");
  std::string r = dir.write("r.mdl", "State\nx : 0 To 2;\nVector\n[x] = x;\n");
  dyn_spmatrix_r m(1);
  QuentaMatrixLoader loader;
  loader.addMatrix("Q", &m);
  loader.loadMatrix("Q", q);
  ASSERT_EQ(m.n, 3);
  // The reward vector is sized only after the matrix load, once m.n is known.
  fullvector reward(m.n);
  loader.addVector("R", &reward);
  loader.loadVector("R", r);
  EXPECT_EQ(reward[2], 2);
  EXPECT_EQ(lineOf(m, 0), (Entries{{0, -1}, {1, 1}}));
}

}  // namespace

namespace {


// A vector description must walk the generator's state variables: the same
// names in the same order over the same ranges. A mismatch is named by its
// first difference, also when the state counts agree.
TEST(LoaderEngineDeathTest, VectorWithOtherStateVariablesIsRefused) {
  // The generator walks n1 over 0..2 and n2 over 0..1, six states in all; each case below pairs
  // its own State block with a vector rule.
  ScratchDir dir;
  std::string q = dir.write("q.mdl",
                            "State\nn1 : 0 To 2;\nn2 : 0 To 1;\nMatrix\n"
                            "n1 < 2 : [n1, n2] -> [n1+1, n2] = 1;\nn1 > 0 & n2 < 1 : [n1, n2] -> [n1-1, n2+1] = 2;\n");
  struct Case {
    const char* state;
    const char* rule;
    std::string message;  // empty: accepted
  } cases[] = {
      {"n1 : 0 To 2;\nn2 : 0 To 1;\n", "[n1, n2] = n1 + n2;", ""},
      {"n2 : 0 To 2;\nn1 : 0 To 1;\n", "[n2, n1] = n1 + n2;", "state variable 1 is 'n2' where the generator has 'n1'"},
      {"n1 : 0 To 1;\nn2 : 0 To 2;\n", "[n1, n2] = n1 + n2;",
       "state variable 1 'n1' runs from 0 to 1 where the generator's runs from 0 to 2"},
      {"n1 : 0 To 5;\n", "[n1] = n1;", "1 state variables where the generator has 2"},
  };
  // Every case runs in a child process because a refused description ends the program with status
  // 1 and the message checked below.
  for (const Case& c : cases) {
    std::string r = dir.write("r.mdl", std::string("State\n") + c.state + "Vector\n" + c.rule + "\n");
    auto load = [&]() {
      TripletMatrix Q;
      std::vector<double> R(6);
      ModelLoader loader;
      loader.addMatrix("Q", &Q);
      loader.addVector("R", &R);
      loader.loadMatrix("Q", q);
      loader.loadVector("R", r);
      // Exit 2 tells a wrong value apart from a refusal: state (2, 1) must receive n1 + n2 = 3.
      std::exit(R[5] == 3.0 ? 0 : 2);  // state (2, 1) is the last one
    };
    // Cases two and four keep six states (2 × 3 and 6 × 1), so only the comparison of names, order
    // and ranges can refuse them.
    if (c.message.empty())
      EXPECT_EXIT(load(), testing::ExitedWithCode(0), "") << c.state;
    else
      EXPECT_EXIT(load(), testing::ExitedWithCode(1),
                  "The states of '" + r + "' differ from those of the generator: " + c.message + "!\n")
          << c.state;
  }
}

}  // namespace
