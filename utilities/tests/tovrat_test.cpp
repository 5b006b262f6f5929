// tovrat: command line, the exact raw file it writes, and the round trip
// through the raw reader, which must give back every number unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "matrixloader.h"
#include "testsupport.h"

namespace {

using namespace mrs::test;

// The notice expected on standard error whenever P0 is not given; tests look for it with find, so
// other lines on standard error do not make them fail.
const char* kDefaultP0 = "Steady state solver not yet implemented, starting from state 0 instead.\n";

// The three-state chain with a failure state: states @fail, 0, 1, 2 have the
// indices 0 to 3; rates x -> x+1 = 2, x -> x-1 = 3 x / 2, x -> @fail = 0.01.
const char* kFailChainRaw =
    "matrix Q\n"
    "\t1 -> 0 : 0.01\n"
    "\t1 -> 2 : 2\n"
    "\t2 -> 0 : 0.01\n"
    "\t2 -> 1 : 1.5\n"
    "\t2 -> 3 : 2\n"
    "\t3 -> 0 : 0.01\n"
    "\t3 -> 2 : 3\n"
    "end\n"
    "\n"
    "vector R\n"
    "\t0 : 1\n"
    "\t1 : 1\n"
    "\t2 : 1\n"
    "\t3 : 1\n"
    "end\n"
    "\n"
    "vector P0\n"
    "\t0 : 1\n"
    "end\n"
    "\n";

// With no arguments at all the usage text goes to standard output with status 1; the text is
// compared whole, so any change to the usage wording must be made here too.
TEST(TovratTest, UsageWithoutArguments) {
  auto run = RunProgram("tovrat", {});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "Usage:\n"
            "With input given by the formalizm:\n"
            "  tovrat -formalizm Q=<q matr. file> R=<R vect. file> P0=... [-o <outfile>] [options]\n"
            "With PRISM's explicit files:\n"
            "  tovrat -prism <base> [-srew <file>] [-o <outfile>] [options]\n"
            "  default values:\n"
            "     Q: no default value, mandatory input\n"
            "     R: vector of ones\n"
            "     P0: start in state 0\n"
            "Options:\n"
            "  -prism <base>: Read the model from PRISM's explicit files <base>.tra, .lab, .sta, .srew\n"
            "  -srew <file>: The state rewards of the PRISM model (with -prism)\n"
            "  -o <outfile>: The result file\n"
            "  -precision <digits>: Significant digits of the results (1 to 17)\n"
            "  -v: Print the model as loaded\n"
            "  -t: Load the model and stop\n");
}

// Every case must end with status 1 and exactly its message on standard output, not standard
// error; each run uses the scratch directory as its working directory.
TEST(TovratTest, CommandLineErrors) {
  ScratchDir dir;
  std::string q = "Q=" + ExamplePath("tovrat_fail_chain.mdl");
  std::string r = "R=" + ExamplePath("tovrat_fail_reward.mdl");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // An R or P0 given before Q is refused even when P0 names a file that does not exist ("x"), so
  // the order check comes before any description is loaded; the last case embeds the system's own
  // error text for a directory that does not exist.
  const Case cases[] = {
      {{"-formalizm", q, "-o"}, "Missing output file name!\n"},
      {{"-formalizm"}, "Missing the names of the matrix/vector definition files!\n"},
      {{"-x"}, "Unknown option: '-x'!\n"},
      {{"-formalizm", q, "-verbose"}, "Unknown option: '-verbose'!\n"},
      {{"-formalizm", q, "S=foo"}, "Unknown option: 'S=foo'!\n"},
      {{"-v", "-t"}, "Missing the generator: give -formalizm Q=<q matr. file>!\n"},
      {{"-formalizm", r, q},
       "The generator must be given before the vector R: put Q=<q matr. file> first!\n"},
      {{"-formalizm", "P0=x", q},
       "The generator must be given before the vector P0: put Q=<q matr. file> first!\n"},
      {{"-formalizm", q, "-o", dir.file("missing/dir/out.rrm")},
       "Can not create output file '" + dir.file("missing/dir/out.rrm") +
           "'! (cannot create the result file '" + dir.file("missing/dir/out.rrm") + "' (No such file or directory))\n"},
  };
  for (const Case& c : cases) {
    // Failures are labelled with the first one or two arguments.
    SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
    auto run = RunProgram("tovrat", c.args, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
  }
}

// Only Q is given, so R defaults to ones and P0 to state 0 (the notice on standard error); with
// -o, standard output must stay empty and the file must equal kFailChainRaw byte for byte.
TEST(TovratTest, WritesTheFailChainWithDefaults) {
  ScratchDir dir;
  std::string out = dir.file("chain.rrm");
  auto run = RunProgram("tovrat", {"-formalizm", "Q=" + ExamplePath("tovrat_fail_chain.mdl"), "-o", out});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(kDefaultP0), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(out), kFailChainRaw);

  // Without -o the file goes to standard output, the notice to standard
  // error, so that what is written reads back.
  auto toStdout = RunProgram("tovrat", {"-formalizm", "Q=" + ExamplePath("tovrat_fail_chain.mdl")});
  EXPECT_EQ(toStdout.status, 0);
  EXPECT_EQ(toStdout.out, kFailChainRaw);
  EXPECT_NE(toStdout.err.find(kDefaultP0), std::string::npos) << toStdout.err;
  // The piped text is saved and loaded by brevan with -raw and -t (load and stop), so status 0
  // shows the raw reader accepts exactly what tovrat printed.
  auto back = RunProgram("brevan", {"-raw", dir.write("piped.rrm", toStdout.out), "-t"});
  EXPECT_EQ(back.status, 0) << back.out << back.err;
}

// The options come in mixed order, with -t and -o ahead of -formalizm, so their position does not
// matter; -t must leave the named output file uncreated.
TEST(TovratTest, VerboseTestRunPrintsAndWritesNothing) {
  ScratchDir dir;
  auto run = RunProgram("tovrat",
                        {"-t", "-o", dir.file("never.rrm"), "-v", "-formalizm",
                         "Q=" + ExamplePath("tovrat_fail_chain.mdl"),
                         "R=" + ExamplePath("tovrat_fail_reward.mdl")});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.err.find(kDefaultP0), std::string::npos) << run.err;
  // The dense print puts 0 on the diagonal and gives the absorbing @fail state an all-zero first
  // row; e.g. row 2 (state 1) holds 0.01 to @fail, 1.5 down to state 0 and 2 up to state 2, the
  // same entries as 2 -> 0, 2 -> 1 and 2 -> 3 in kFailChainRaw.
  EXPECT_EQ(run.out, std::string() +
                         "Matrix Q:\n"
                         "0\t0\t0\t0\t\n"
                         "0.01\t0\t2\t0\t\n"
                         "0.01\t1.5\t0\t2\t\n"
                         "0.01\t0\t3\t0\t\n"
                         "--------------------------\nVector R:\n"
                         "0\t1\t2\t3\n"
                         "--------------------------\nVector P0:\n"
                         "1\t0\t0\t0\n");
  EXPECT_FALSE(FileExists(dir.file("never.rrm")));
}

// Vectors: only positive elements are written; repeated and zero transitions
// follow "the last value wins, 0 removes"; an absorbing last state keeps its
// reward; an element beyond Q's states is an error.
TEST(TovratTest, VectorsAndRepeatedTransitions) {
  // Trace: 0 -> 1 is set to 1 and then to 4, so 4 is written; the zero rate for 0 -> 2 writes no
  // entry; state 3 has no transitions and, being last, gets 3 -> 3 : 0; state 2 also has none but
  // needs no filler. R = x(x-1) gives 0, 0, 2, 6, so only states 2 and 3 appear.
  ScratchDir dir;
  std::string q = dir.write("q.mdl",
                            "State\nx : 0 To 3;\nMatrix\n"
                            "x < 2 : [x] -> [x+1] = 1;\n"
                            "x < 2 : [x] -> [x+1] = 4;\n"
                            "x == 0 : [x] -> [x+2] = 0;\n");
  std::string r = dir.write("r.mdl", "State\nx : 0 To 3;\nVector\n[x] = x * (x - 1);\n");
  std::string p0 = dir.write("p0.mdl", "State\nx : 0 To 3;\nVector\nx == 3 : [x] = 1;\n");
  auto run = RunProgram("tovrat", {"-formalizm", "Q=" + q, "R=" + r, "P0=" + p0, "-o", dir.file("o.rrm")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(dir.file("o.rrm")),
            "matrix Q\n\t0 -> 1 : 4\n\t1 -> 2 : 4\n\t3 -> 3 : 0\nend\n\n"
            "vector R\n\t2 : 2\n\t3 : 6\nend\n\n"
            "vector P0\n\t3 : 1\nend\n\n");

  // R described over 0 To 5 has six states against Q's four, which gives status 1 and the message
  // on standard error.
  std::string wide = dir.write("wide.mdl", "State\nx : 0 To 5;\nVector\n[x] = 1;\n");
  auto beyond = RunProgram("tovrat", {"-formalizm", "Q=" + q, "R=" + wide, "-o", dir.file("w.rrm")});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_NE(beyond.err.find("The states of '" + wide +
                            "' differ from those of the generator: 6 states (extra states: none) where the "
                            "generator has 4 (extra states: none)!\n"),
            std::string::npos)
      << beyond.err;
}

// Rates and values that plain "%g" output would corrupt: tiny (negative
// exponent), huge, and non-terminating ones must read back bit for bit.
TEST(TovratTest, RoundTripThroughTheRawReaderKeepsEveryNumber) {
  // 2/3 never terminates, 0.00001 and 2.5e-300 need negative exponents, 1e300 is huge and 123/1000
  // + 456789 needs many digits; all are compared with exact equality, so tovrat must write enough
  // digits for each double to read back unchanged.
  ScratchDir dir;
  std::string q = dir.write("q.mdl",
                            "State\nx : 0 To 3;\nMatrix\n"
                            "x == 0 : [x] -> [x+1] = 2 / 3;\n"
                            "x == 1 : [x] -> [x+1] = 0.00001;\n"
                            "x == 2 : [x] -> [x+1] = 1e300;\n"
                            "x == 3 : [x] -> [0] = 2.5e-300;\n"
                            "x == 1 : [x] -> [0] = 123 / 1000 + 456789;\n");
  std::string r = dir.write("r.mdl", "State\nx : 0 To 3;\nVector\n[x] = 1 / (3 * x + 7);\n");
  std::string out = dir.file("round.rrm");
  auto run = RunProgram("tovrat", {"-formalizm", "Q=" + q, "R=" + r, "-o", out});
  ASSERT_EQ(run.status, 0) << run.err;

  dyn_spmatrix_r back(10);
  fullvector reward, start;
  // Each target is registered under its section name before loading; loadMatricesFromRaw then
  // fills all three from the file.
  QuentaMatrixLoader reader;
  reader.addMatrix("Q", &back);
  reader.addVector("R", &reward);
  reader.addVector("P0", &start);
  reader.loadMatricesFromRaw(out);
  ASSERT_EQ(back.n, 4);
  EXPECT_EQ(back.get(0, 1), 2.0 / 3.0);
  EXPECT_EQ(back.get(1, 2), 0.00001);
  EXPECT_EQ(back.get(1, 0), 123.0 / 1000.0 + 456789.0);
  EXPECT_EQ(back.get(2, 3), 1e300);
  EXPECT_EQ(back.get(3, 0), 2.5e-300);
  // Row 0 holds only the rate 2/3, so the reader's diagonal is minus that row sum.
  EXPECT_EQ(back.get(0, 0), -(2.0 / 3.0));
  ASSERT_EQ(reward.n, 4);
  // The rewards are 1/7, 1/10, 1/13 and 1/16, all of them non-terminating in binary.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(reward[x], 1.0 / (3 * x + 7)) << x;
  // P0 was not given, so the default start in state 0 must be read back as 1.
  EXPECT_EQ(start[0], 1);
}

// A last state without transitions, or no transition at all: the file
// states the dimension by a zero rate on the last diagonal, and every reader
// gets the model's state count back.
TEST(TovratTest, EveryStateReadsBack) {
  ScratchDir dir;
  struct Case {
    const char* name;
    const char* matrix;   // rules over x : 0 To 2
    const char* written;  // the matrix section tovrat writes
  };
  // In the first two cases state 2 has no transition at all (x > 5 never holds over 0 To 2), so a
  // 2 -> 2 : 0 line fixes the dimension; in the third, 2 -> 0 already names state 2 and no filler
  // line is written.
  const Case cases[] = {
      {"isolated last state", "x == 0 : [x] -> [x+1] = 1;\n",
       "matrix Q\n\t0 -> 1 : 1\n\t2 -> 2 : 0\nend\n"},
      {"no transition", "x > 5 : [x] -> [x+1] = 1;\n", "matrix Q\n\t2 -> 2 : 0\nend\n"},
      {"last state used", "x == 2 : [x] -> [0] = 3;\n", "matrix Q\n\t2 -> 0 : 3\nend\n"},
  };
  for (const Case& c : cases) {
    std::string q = dir.write("q.mdl", std::string("State\nx : 0 To 2;\nMatrix\n") + c.matrix);
    std::string out = dir.file("m.rrm");
    auto run = RunProgram("tovrat", {"-formalizm", "Q=" + q, "-o", out});
    ASSERT_EQ(run.status, 0) << c.name << run.err;
    const std::string text = ReadFile(out);
    // Keeps the text up to the first blank line, which is the matrix section with its final
    // newline.
    EXPECT_EQ(text.substr(0, text.find("\n\n") + 1), c.written) << c.name;

    dyn_spmatrix_r sparse(10);
    fullvector r1, p1;
    QuentaMatrixLoader rows;
    rows.addMatrix("Q", &sparse);
    rows.addVector("R", &r1);
    rows.addVector("P0", &p1);
    rows.loadMatricesFromRaw(out);
    EXPECT_EQ(sparse.n, 3) << c.name;
    EXPECT_EQ(r1.n, 3) << c.name;
    // The sparse reader fills the diagonal with minus the row sum: -3 when state 2 has the rate 3
    // to state 0, and 0 when state 2 only has the zero filler.
    EXPECT_EQ(sparse.get(2, 2), std::string(c.name) == "last state used" ? -3.0 : 0.0);
    TripletMatrix dense;
    fullvector r2, p2;
    // A second loader that reads into a TripletMatrix must get the same three states from the same
    // file.
    MireltMatrixLoader dense_reader;
    dense_reader.addMatrix("Q", &dense);
    dense_reader.addVector("R", &r2);
    dense_reader.addVector("P0", &p2);
    dense_reader.loadMatricesFromRaw(out);
    EXPECT_EQ(dense.n, 3) << c.name;
    EXPECT_EQ(r2.n, 3) << c.name;
  }
}

// What the raw format cannot hold, and descriptions that do not compile:
// a message, status 1, and an older file of the output's name stays as it was.
TEST(TovratTest, RefusesWhatItCannotWrite) {
  ScratchDir dir;
  // A valid generator with the transitions 0 -> 1 and 1 -> 2, used whenever the broken description
  // is R or P0.
  std::string q = dir.write("q.mdl", "State\nx : 0 To 2;\nMatrix\nx < 2 : [x] -> [x+1] = 1;\n");
  struct Case {
    const char* name;
    const char* option;
    const char* description;
    const char* message;
  };
  const Case cases[] = {
      {"negative rate", "Q=", "State\nx : 0 To 2;\nMatrix\nx < 2 : [x] -> [x+1] = -2;\n",
       "is negative (-2)"},
      {"syntax error", "Q=", "State\nx : 0 To 2;\nMatrix\nx < 2 : [x] -> [x+1] = = 1;\n",
       "Cannot load the description"},
      {"negative reward", "R=", "State\nx : 0 To 2;\nVector\nx == 1 : [x] = -3;\n",
       "Vector R has the negative value -3 in state 1: a raw model file cannot hold negative "
       "values!"},
      {"negative start", "P0=", "State\nx : 0 To 2;\nVector\n[x] = 1 - x;\n",
       "Vector P0 has the negative value -1 in state 2"},
  };
  for (const Case& c : cases) {
    std::string d = dir.write("d.mdl", c.description);
    // The old output is rewritten before each case and compared afterwards, so a refused run must
    // not open or truncate the output file.
    std::string out = dir.write("old.rrm", "the old file\n");
    std::vector<std::string> args = {"-formalizm"};
    // Q must come before R and P0, so a valid Q goes first unless the case itself tests the
    // generator.
    if (std::string(c.option) != "Q=") args.push_back("Q=" + q);
    args.push_back(c.option + d);
    args.insert(args.end(), {"-o", out});
    auto run = RunProgram("tovrat", args);
    EXPECT_EQ(run.status, 1) << c.name;
    // Both streams are searched because the message may go to either.
    EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << c.name << run.out << run.err;
    EXPECT_EQ(ReadFile(out), "the old file\n") << c.name;
  }
  // A PRISM transition file with one transition of rate -1 and no other PRISM files; the run must
  // fail without creating the output file.
  dir.write("neg.tra", "2 1\n0 1 -1\n");
  auto prism = RunProgram("tovrat", {"-prism", dir.file("neg"), "-o", dir.file("p.rrm")});
  EXPECT_EQ(prism.status, 1);
  EXPECT_FALSE(FileExists(dir.file("p.rrm")));
}

}  // namespace

namespace {

// tovrat's raw file never replaces one of its descriptions, and a failed run
// leaves an older raw file as it was.
TEST(TovratTest, InputsAndOldOutputsAreNeverLost) {
  ScratchDir dir;
  std::string q = dir.write("q.mdl", "State\nx : 0 To 1;\nMatrix\n[x] -> [1-x] = 1;\n");
  std::string r = dir.write("r.mdl", "State\nx : 0 To 1;\nVector\n[x] = 1;\n");
  // The output names the R description itself; the run is refused on standard output and the
  // description must keep its text.
  auto same = RunProgram("tovrat", {"-formalizm", "Q=" + q, "R=" + r, "-o", r});
  EXPECT_EQ(same.status, 1);
  EXPECT_NE(same.out.find("is also an input"), std::string::npos) << same.out;
  EXPECT_EQ(ReadFile(r), "State\nx : 0 To 1;\nVector\n[x] = 1;\n");
  std::string old = dir.write("old.rrm", "matrix Q\n0 1 1\nend\n");
  // The R description does not exist, so loading fails after Q has loaded, and the older raw file
  // of the same name must still hold its old text.
  auto missing = RunProgram("tovrat", {"-formalizm", "Q=" + q, "R=" + dir.file("none.mdl"), "-o", old});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Cannot load the description '" + dir.file("none.mdl") + "' of vector R!"),
            std::string::npos);
  EXPECT_EQ(ReadFile(old), "matrix Q\n0 1 1\nend\n");
  // -h prints the usage with status 0, unlike a run without arguments; rfind with position 0
  // checks that the output starts with it.
  auto help = RunProgram("tovrat", {"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage:\n", 0), 0u);
}

}  // namespace

namespace {

// Code lines that assign a state variable or a bound used to make element
// generation run forever; now every program ends, with the states Spawnix lists.
TEST(TovratTest, CodeLinesThatAssignStateVariablesOrBoundsEnd) {
  ScratchDir dir;
  // One file assigns the state variable in Code, the other assigns the bound n that the state
  // range depends on.
  std::string x = dir.write("x.mdl", "State x : 0 To 2;\nCode x = 0;\nMatrix [x] -> [x+1] = 1;\n");
  std::string n = dir.write("n.mdl", "Var n = 3;\nState x : 0 To n;\nCode n = x + 2;\nMatrix [x] -> [x+1] = 1;\n");
  auto rx = RunProgram("tovrat", {"-formalizm", "Q=" + x, "-o", dir.file("x.rrm")});
  EXPECT_EQ(rx.status, 0) << rx.err;
  // Every state's rules see x = 0: three times 0 -> 1 (the last state, without
  // transitions, is kept by a zero on its diagonal).
  EXPECT_EQ(ReadFile(dir.file("x.rrm")).rfind("matrix Q\n\t0 -> 1 : 1\n\t2 -> 2 : 0\nend\n", 0), 0u)
      << ReadFile(dir.file("x.rrm"));
  // The three identical 0 -> 1 transitions count as two repeats.
  EXPECT_NE(rx.err.find("Warning: 2 transition(s) given more than once"), std::string::npos) << rx.err;
  auto rn = RunProgram("tovrat", {"-formalizm", "Q=" + n, "-o", dir.file("n.rrm")});
  EXPECT_EQ(rn.status, 0) << rn.err;
  // The bound stays at its declared 3 for the state space, giving four states; 2 -> 3 already
  // names the last state, so no zero diagonal line is added.
  EXPECT_EQ(ReadFile(dir.file("n.rrm")).rfind("matrix Q\n\t0 -> 1 : 1\n\t1 -> 2 : 1\n\t2 -> 3 : 1\nend\n", 0), 0u)
      << ReadFile(dir.file("n.rrm"));
  // Spawnix's listing of the same description must show the same four states that tovrat wrote.
  auto states = RunProgram("Spawnix", {n, dir.file("n.states")});
  EXPECT_EQ(ReadFile(dir.file("n.states")), "[0]\n[1]\n[2]\n[3]\n");
}

}  // namespace
