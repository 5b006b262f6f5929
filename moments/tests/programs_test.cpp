// varlox, tarvik, quenta and brevan run end to end: command-line edge cases,
// the result file format, defaults, raw and formalism input, and moments
// against independent values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "momref.h"
#include "testsupport.h"

namespace {

using namespace mrs::test;

// Every test that loops over kPrograms runs each of these four programs in turn.
const char* const kPrograms[] = {"varlox", "tarvik", "quenta", "brevan"};

// The shipped repair model, copied so that the engine's temporary files land
// in the scratch directory.
struct RepairFiles {
  ScratchDir dir;
  std::string Q, R, S, Alpha, P0, raw;
  // Each member holds the path of the copy in the scratch directory, not the path of the shipped
  // example.
  RepairFiles() {
    auto copy = [&](const std::string& name) {
      return dir.write(name, ReadFile(mrs::test::ExamplePath(name)));
    };
    Q = copy("moments_repair_Q.mdl");
    R = copy("moments_repair_R.mdl");
    S = copy("moments_repair_S.mdl");
    Alpha = copy("moments_repair_Alpha.mdl");
    P0 = copy("moments_repair_P0.mdl");
    raw = copy("moments_repair.rrm");
  }
};

// The same model by hand: x working machines, failures x·0.5, repair 2.
momref::Model RepairModel(bool withS, bool withLoss) {
  // State x counts working machines. The rates are failure x·0.5 (1→0 at 0.5, 2→1 at 1) and repair
  // 2 (0→1, 1→2), which gives the diagonal −2, −2.5, −1 seen in the echo tests.
  momref::Model m;
  m.n = 3;
  m.Q = momref::Zero(3);
  m.Q[1][0] = 0.5, m.Q[2][1] = 1.0, m.Q[0][1] = 2.0, m.Q[1][2] = 2.0;
  // The diagonal must be set after all off-diagonal rates: SetDiagonal sums each row's
  // off-diagonal entries, so a later rate change would leave it stale.
  momref::SetDiagonal(m);
  m.R = {0.0, 3.0, 6.0};
  // Without S the variance rates are zeros, so the simulation's Gaussian term adds nothing.
  m.S = withS ? std::vector<double>{0.0, 0.5, 1.0} : std::vector<double>{0.0, 0.0, 0.0};
  // Alpha is 1 in state 2, so leaving state 2 never scales its reward. Without loss all factors
  // are 1, and the scaling has no effect.
  m.Alpha = withLoss ? std::vector<double>{0.4, 0.4, 1.0} : std::vector<double>{1.0, 1.0, 1.0};
  // The chain starts with both machines working, as the shipped P0 does.
  m.P0 = {0.0, 0.0, 1.0};
  return m;
}

// Rows of numbers of a result file; every value must be followed by a TAB.
std::vector<std::vector<double>> ParseResults(const std::string& text) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : SplitLines(text)) {
    EXPECT_FALSE(line.empty());
    EXPECT_EQ('\t', line.back()) << line;
    std::vector<double> row;
    std::istringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) row.push_back(std::strtod(field.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

// The formalism line lists only the vectors a program reads. The defaults show S for varlox and
// quenta and Alpha for varlox and tarvik. An unknown name still gets all the common parts, but no
// vector list.
std::string UsageOf(const std::string& p) {
  std::string vectorsLine, defaults;
  if (p == "varlox") vectorsLine = " S=... Alpha=... P0=...";
  if (p == "tarvik") vectorsLine = " Alpha=... P0=...";
  if (p == "quenta") vectorsLine = " S=... P0=...";
  if (p == "brevan") vectorsLine = " P0=...";
  defaults = "     Q: no default value, mandatory input\n     R: vector of ones\n";
  if (p == "varlox" || p == "quenta") defaults += "     S: vector of zeros\n";
  if (p == "varlox" || p == "tarvik") defaults += "     Alpha: vector of ones\n";
  defaults += "     P0: start in state 0\n";
  return "Usage:\nWith raw input data:\n  " + p +
         " -raw <inputfile> -o <outfile> [options]\nWith input given by the formalizm:\n  " + p +
         " -formalizm Q=<q matr. file> R=<R vect. file>" + vectorsLine +
         " -o <outfile> [options]\nWith PRISM's explicit files:\n  " + p +
         " -prism <base> [-srew <file>] -o <outfile> [options]\n  default values:\n" + defaults +
         "Options:\n"
         "  -normalized: Accepted for compatibility; the results are not normalized\n"
         "  -numofmoms: Number of moments to compute. Default: 4\n"
         "  -time <t>: The time point to compute. Default: 1\n"
         "  -time from=<tfrom> to=<tto> steps=<#steps>: Compute moments in the given interval\n"
         "  -perstate <file>: The moments for a start in every state\n"
         "  -prism <base>: Read the model from PRISM's explicit files <base>.tra, .lab, .sta, .srew\n"
         "  -srew <file>: The state rewards of the PRISM model (with -prism)\n"
         "  -o <outfile>: The result file\n"
         "  -csv: The results as comma-separated values with a header\n"
         "  -precision <digits>: Significant digits of the results (1 to 17)\n"
         "  -threads <N>: Threads of the computation. Default: one per core\n"
         "  -v: Print the model as loaded\n"
         "  -t: Load the model and stop\n";
}

TEST(MomentPrograms, UsageWithoutArguments) {
  for (const char* p : kPrograms) {
    // With no arguments, a program prints its usage on stdout and returns 1. Help requests return
    // 0 instead (see the test of inputs and old results).
    auto r = RunProgram(p, {});
    EXPECT_EQ(1, r.status) << p;
    EXPECT_EQ(UsageOf(p), r.out) << p;
  }
}

// Every command-line error: its message on stdout, status 1, no result file.
TEST(MomentPrograms, CommandLineErrors) {
  RepairFiles f;
  // Several cases pass -o out, and none of them may create the file, so the check after each run
  // covers all cases.
  const std::string out = f.dir.file("out.txt");
  const std::string Qdef = "Q=" + f.Q;
  // Vector R has 2 entries: it was read while the generator had 2 states.
  const std::string shortR = f.dir.write(
      "short.rrm", "matrix Q\n0 -> 1 : 1\nend\nvector R\n0 : 1\nend\nmatrix Q\n1 -> 3 : 2\nend\n");
  // The only P0 entry is 0, so the distribution sums to 0.
  const std::string zeroP0 =
      f.dir.write("zero.rrm", "matrix Q\n0 -> 1 : 1\n1 -> 0 : 1\nend\nvector P0\n0 : 0\nend\n");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string message;
  };
  // Each case runs only its named program. For the "q*t = " cases, only that start of the message
  // is fixed; the rest depends on the values of the run.
  const Case cases[] = {
      {"varlox", {"-raw", f.raw, "-o"}, "Missing output file name!"},
      {"tarvik", {"-raw", f.raw, "-numofmoms"}, "Missing the argument of option '-numofmoms'!"},
      {"quenta", {"-raw", f.raw, "-time"}, "Missing the argument(s) of option '-time'!"},
      {"brevan", {"-raw"}, "Missing the name of the raw file!"},
      {"varlox", {"-formalizm"}, "Missing the names of the matrix/vector definition files!"},
      {"quenta",
       {"-raw", f.raw, "-time", "from=0", "to=1"},
       "Bad syntax in option '-time' ('steps' missing)!"},
      {"brevan",
       {"-raw", f.raw, "-time", "from=0", "steps=3"},
       "Bad syntax in option '-time' ('to' missing)!"},
      {"tarvik", {"-raw", f.raw, "-x"}, "Unknown option: '-x'!"},
      {"varlox", {"-formalizm", Qdef, "X=" + f.R, "-o", out}, "Unknown option: 'X=" + f.R + "'!"},
      {"brevan", {"-formalizm", Qdef, "S=" + f.S}, "Unknown option: 'S=" + f.S + "'!"},
      {"quenta",
       {"-raw", f.raw, "-numofmoms", "-1"},
       "Negative number of moments in option '-numofmoms'!"},
      {"quenta",
       {"-raw", f.raw, "-time", "-1"},
       "Bad time in option '-time': '-1' (a number not below 0 is expected)!"},
      {"varlox",
       {"-raw", f.raw, "-time", "soon"},
       "Bad time in option '-time': 'soon' (a number not below 0 is expected)!"},
      {"tarvik",
       {"-raw", f.raw, "-time", "from=2", "to=x", "steps=3"},
       "Bad time in option '-time': 'to=x' (a number not below 0 is expected)!"},
      {"brevan",
       {"-raw", f.raw, "-time", "from=0", "to=1", "steps=0"},
       "Bad number of steps in option '-time': 'steps=0' (a whole number from 1 to 1000000 is "
       "expected)!"},
      {"varlox",
       {"-raw", f.raw, "-time", "from=0", "to=1", "steps=2.5"},
       "Bad number of steps in option '-time': 'steps=2.5' (a whole number from 1 to 1000000 is "
       "expected)!"},
      {"quenta", {"-raw", f.raw, "-numofmoms", "171"},
       "Too many moments in option '-numofmoms' (at most 170)!"},
      // A count is read whole: never as its prefix, never as 0 or 1.
      {"brevan", {"-raw", f.raw, "-numofmoms", "nan"},
       "Bad number of moments in option '-numofmoms': 'nan' (a whole number from 0 to 170 is expected)!"},
      {"varlox", {"-raw", f.raw, "-numofmoms", "inf"},
       "Bad number of moments in option '-numofmoms': 'inf' (a whole number from 0 to 170 is expected)!"},
      {"tarvik", {"-raw", f.raw, "-numofmoms", "abc"},
       "Bad number of moments in option '-numofmoms': 'abc' (a whole number from 0 to 170 is expected)!"},
      {"quenta", {"-raw", f.raw, "-numofmoms", "1e400"},
       "Bad number of moments in option '-numofmoms': '1e400' (a whole number from 0 to 170 is expected)!"},
      {"brevan", {"-raw", f.raw, "-numofmoms", "2.5"},
       "Bad number of moments in option '-numofmoms': '2.5' (a whole number from 0 to 170 is expected)!"},
      {"brevan", {"-raw", f.raw, "-time", "0x10"},
       "Bad time in option '-time': '0x10' (a number not below 0 is expected)!"},
      {"quenta",
       {"-formalizm", "R=" + f.R, Qdef},
       "The vector definition 'R=" + f.R + "' comes before the matrix: 'Q=' has to come first!"},
      {"tarvik",
       {"-time", "2", "-o", out},
       "Missing the matrix: give 'Q=<q matr. file>' after -formalizm, or -raw <inputfile>!"},
      {"quenta", {"-raw", shortR}, "Vector R has 2 entries, but the model has 4 states!"},
      {"brevan", {"-raw", zeroP0}, "The initial distribution P0 sums to 0!"},
      {"quenta", {"-raw", f.raw, "-time", "1e300", "-o", out}, "q*t = "},
      {"tarvik", {"-raw", f.raw, "-time", "from=0", "to=1e12", "steps=2", "-o", out}, "q*t = "},
      {"tarvik", {"-raw", f.raw, "-threads"}, "Missing the argument of option '-threads'!"},
      {"brevan",
       {"-raw", f.raw, "-threads", "0", "-o", out},
       "Bad number of threads in option '-threads': '0' (a whole number from 1 to 1024 is "
       "expected)!"},
      {"varlox",
       {"-raw", f.raw, "-threads", "all"},
       "Bad number of threads in option '-threads': 'all' (a whole number from 1 to 1024 is "
       "expected)!"},
      {"varlox",
       {"-raw", f.raw, "-o", f.dir.file("missing/dir/out.txt")},
       "Cannot create output file '" + f.dir.file("missing/dir/out.txt") + "'!"},
  };
  for (const Case& c : cases) {
    // The third argument is the working directory, so relative outputs and temporary files land in
    // the scratch directory.
    auto r = RunProgram(c.program, c.args, f.dir.path());
    SCOPED_TRACE(std::string(c.program) + ": " + c.message);
    EXPECT_EQ(1, r.status);
    // This is an ASSERT, so that back() below is never called on an empty list of lines.
    ASSERT_FALSE(SplitLines(r.out).empty());
    // rfind(message, 0) == 0 checks that the last stdout line starts with the message, which
    // allows trailing detail.
    EXPECT_EQ(SplitLines(r.out).back().rfind(c.message, 0), 0u) << SplitLines(r.out).back();
    EXPECT_FALSE(mrs::test::FileExists(out));
  }
}

// -time from=0 to=10 steps=11 writes the time points 0 … 10; with R = 1
// everywhere (the default) the moments are t^j; a decreasing grid and a
// single step work the same; -normalized changes nothing.
TEST(MomentPrograms, GridsWithUnitReward) {
  // Only Q is given, so R defaults to ones and P0 to state 0, and the reward up to t is exactly t
  // with probability 1. steps counts time points including both ends: from=0 to=10 steps=11 steps
  // by 1, from=3 to=1 steps=3 steps by −1, and steps=1 gives only from.
  RepairFiles f;
  struct Case {
    std::vector<std::string> time;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {{"from=0", "to=10", "steps=11"}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {{"from=3", "to=1", "steps=3"}, {3, 2, 1}},
      {{"from=2", "to=5", "steps=1"}, {2}},
      {{"2.5"}, {2.5}},
  };
  for (const char* p : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(p) + " " + c.time[0]);
      // args[3] is the output file name; it is replaced later to write a second file.
      std::vector<std::string> args = {"-formalizm", "Q=" + f.Q, "-o", f.dir.file("a.txt"),
                                       "-time"};
      args.insert(args.end(), c.time.begin(), c.time.end());
      auto r = RunProgram(p, args, f.dir.path());
      ASSERT_EQ(0, r.status) << r.out << r.err;
      // Without P0, every program notes the steady-state fallback on stdout.
      EXPECT_NE(std::string::npos,
                r.out.find("Steady state solver not yet implemented, starting from state 0 "
                           "instead.\n"));
      auto rows = ParseResults(ReadFile(f.dir.file("a.txt")));
      ASSERT_EQ(c.expected.size(), rows.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        // Each row has six values: t and m0 to m4, from the default of 4 moments.
        ASSERT_EQ(6u, rows[i].size());
        EXPECT_NEAR(c.expected[i], rows[i][0], 1e-12);
        for (int j = 0; j <= 4; ++j)
          EXPECT_NEAR(std::pow(c.expected[i], j), rows[i][j + 1],
                      1e-8 * std::pow(c.expected[i], j) + 1e-12);
      }
      // The run is repeated with -normalized into b.txt, and the two files must be byte-for-byte
      // equal.
      args.push_back("-normalized");
      args[3] = f.dir.file("b.txt");
      EXPECT_EQ(0, RunProgram(p, args, f.dir.path()).status);
      EXPECT_EQ(ReadFile(f.dir.file("a.txt")), ReadFile(f.dir.file("b.txt")));
    }
  }
}

// The repair model from the raw file written by tovrat (no S, no Alpha: the
// defaults apply) and from the descriptions, against the matrix exponential
// of the block moment system.
TEST(MomentPrograms, RepairModelMoments) {
  RepairFiles f;
  const std::vector<double> times = {0.5, 1.0, 1.5};
  for (const char* p : kPrograms) {
    const std::string prog = p;
    // Only varlox and quenta read S, so only they get the third input, which includes the S
    // description.
    const bool second = prog == "varlox" || prog == "quenta";
    std::vector<std::vector<std::string>> inputs = {
        {"-raw", f.raw},
        {"-formalizm", "Q=" + f.Q, "R=" + f.R, "P0=" + f.P0},
    };
    // Inputs 0 and 1 carry no S, and input 2 does; RepairModel(in == 2, …) below follows this
    // order.
    if (second) inputs.push_back({"-formalizm", "Q=" + f.Q, "R=" + f.R, "S=" + f.S, "P0=" + f.P0});
    for (size_t in = 0; in < inputs.size(); ++in) {
      SCOPED_TRACE(prog + " input " + std::to_string(in));
      std::vector<std::string> args = inputs[in];
      for (const char* a : {"-time", "from=0.5", "to=1.5", "steps=3", "-numofmoms", "3"})
        args.push_back(a);
      // No -o is given, so the results go to stdout together with the kernel's own lines.
      auto r = RunProgram(p, args, f.dir.path());
      ASSERT_EQ(0, r.status) << r.out << r.err;
      // Result lines follow the kernel's lines on stdout.
      std::string text = r.out;
      std::string results;
      for (const std::string& line : SplitLines(text))
        if (!line.empty() && line.back() == '\t') results += line + "\n";
      auto rows = ParseResults(results);
      ASSERT_EQ(times.size(), rows.size());
      momref::Model m = RepairModel(in == 2, false);
      for (size_t i = 0; i < times.size(); ++i) {
        auto expected = momref::BlockMoments(m, times[i], 3);
        // Each row has five values: t and m0 to m3, for -numofmoms 3.
        ASSERT_EQ(5u, rows[i].size());
        for (int j = 0; j <= 3; ++j)
          EXPECT_NEAR(expected[j], rows[i][j + 1], 1e-5 * expected[j] + 1e-12) << "j=" << j;
      }
    }
  }
}

// The loss factor of the shipped model: varlox and tarvik against a
// simulation of the loss semantics (4000 paths, 4.5 standard errors).
TEST(MomentPrograms, LossModelsAgainstSimulation) {
  // varlox gets Alpha and S, and tarvik gets Alpha only. The simulated model follows the same
  // choice through RepairModel(second, true).
  RepairFiles f;
  for (const char* p : {"varlox", "tarvik"}) {
    const bool second = std::string(p) == "varlox";
    std::vector<std::string> args = {"-formalizm", "Q=" + f.Q, "R=" + f.R, "Alpha=" + f.Alpha,
                                     "P0=" + f.P0};
    if (second) args.push_back("S=" + f.S);
    // res.txt is relative, so it is written in the working directory f.dir and read back from
    // there.
    for (const char* a : {"-time", "2", "-numofmoms", "2", "-o", "res.txt"}) args.push_back(a);
    auto r = RunProgram(p, args, f.dir.path());
    ASSERT_EQ(0, r.status) << r.out << r.err;
    auto rows = ParseResults(ReadFile(f.dir.file("res.txt")));
    ASSERT_EQ(1u, rows.size());
    // Each row has four values: t, m0, m1 and m2.
    ASSERT_EQ(4u, rows[0].size());
    // A fixed seed makes the simulation repeat exactly for a given standard library, so the
    // 4.5-standard-error bounds give the same verdict on every run.
    momref::McResult mc = momref::SimulateLoss(RepairModel(second, true), 2.0, 4000, 2024u);
    // m0 is the total probability, which stays 1.
    EXPECT_NEAR(1.0, rows[0][1], 1e-9) << p;
    EXPECT_NEAR(mc.m1, rows[0][2], 4.5 * mc.se1) << p;
    EXPECT_NEAR(mc.m2, rows[0][3], 4.5 * mc.se2) << p;
  }
}

// -v -t: the echo of the stored matrix and the vectors, status 0, no computation.
TEST(MomentPrograms, EchoAndTestStop) {
  RepairFiles f;
  // -v prints the model, and -t stops after loading. Alpha is given, but R and P0 take their
  // defaults (ones, and state 0).
  auto r = RunProgram("tarvik", {"-formalizm", "Q=" + f.Q, "Alpha=" + f.Alpha, "-v", "-t"},
                      f.dir.path());
  EXPECT_EQ(0, r.status);
  // Matrix rows end in a tab, and vector lines do not. This echo of the description is the
  // transpose of brevan's echo of the raw file below.
  const std::string expected =
      "Steady state solver not yet implemented, starting from state 0 instead.\n"
      "Matrix Q:\n"
      "-2\t0.5\t0\t\n2\t-2.5\t1\t\n0\t2\t-1\t\n"
      "--------------------------\nVector R:\n1\t1\t1\n"
      "--------------------------\nVector Alpha:\n0.4\t0.4\t1\n"
      "--------------------------\nVector P0:\n1\t0\t0\n";
  EXPECT_EQ(expected, r.out);
  // The missing start line on stderr shows that -t stopped before any analysis.
  EXPECT_EQ(std::string::npos, r.err.find("Starting Markov reward model analysis"));

  // A raw file with the generator alone gets every default vector.
  const std::string bare = f.dir.write("bare.rrm", "matrix Q\n0 -> 1 : 2\n1 -> 0 : 0.5\nend\n");
  // Given only the generator, varlox fills R and Alpha with ones, S with zeros and P0 with state
  // 0.
  r = RunProgram("varlox", {"-raw", bare, "-v", "-t"}, f.dir.path());
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "Steady state solver not yet implemented, starting from state 0 instead.\n"
      "Matrix Q:\n-2\t0.5\t\n2\t-0.5\t\n"
      "--------------------------\nVector R:\n1\t1\n"
      "--------------------------\nVector S:\n0\t0\n"
      "--------------------------\nVector Alpha:\n1\t1\n"
      "--------------------------\nVector P0:\n1\t0\n",
      r.out);

  // The raw file has P0, so no steady-state notice is printed; brevan echoes only R and P0.
  r = RunProgram("brevan", {"-raw", f.raw, "-v", "-t"}, f.dir.path());
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "Matrix Q:\n-2\t2\t0\t\n0.5\t-2.5\t2\t\n0\t1\t-1\t\n"
      "--------------------------\nVector R:\n0\t3\t6\n"
      "--------------------------\nVector P0:\n0\t0\t1\n",
      r.out);
}

// brevan's number format: order 0 with 10 digits, higher orders with 18, and
// the next line's time point keeps the last precision; its kernel lines on
// stdout; nmoms = 0 writes the time and the total probability only.
TEST(MomentPrograms, BrevanFormatAndKernelLines) {
  RepairFiles f;
  auto r = RunProgram(
      "brevan", {"-raw", f.raw, "-time", "from=0", "to=1", "steps=4", "-o", "b.txt"}, f.dir.path());
  ASSERT_EQ(0, r.status) << r.out;
  auto lines = SplitLines(ReadFile(f.dir.file("b.txt")));
  ASSERT_EQ(4u, lines.size());
  EXPECT_EQ("0\t1\t0\t0\t0\t0\t", lines[0]);
  // 1/3 is printed with 18 significant digits, the precision left from the previous line's higher
  // moments.
  EXPECT_EQ(0u, lines[1].rfind("0.333333333333333315\t", 0)) << lines[1];
  std::vector<std::string> fields;
  std::istringstream in(lines[3]);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  ASSERT_EQ(6u, fields.size());
  EXPECT_EQ("1", fields[0]);
  EXPECT_EQ("1", fields[1]);  // 1 − 1e-15 with 10 digits
  // Higher orders carry at least 17 characters, from the 18-digit format.
  EXPECT_GE(fields[2].size(), 17u) << fields[2];
  auto outLines = SplitLines(r.out);
  ASSERT_EQ(6u, outLines.size());
  // q = 2.5 equals the largest exit rate of the repair model, which is state 1's 2.5.
  EXPECT_EQ("q = 2.5", outLines[0]);
  EXPECT_EQ("d = 2.4", outLines[1]);
  // The remaining four lines start with "--> ", one for each time point.
  for (int i = 2; i < 6; ++i) EXPECT_EQ(0u, outLines[i].rfind("--> ", 0));
  EXPECT_NE(std::string::npos, r.err.find("q=2.5\n G="));

  // With 0 moments and no -o, the only result line on stdout is "t, m0" followed by a tab.
  r = RunProgram("quenta", {"-raw", f.raw, "-numofmoms", "0", "-time", "2"}, f.dir.path());
  ASSERT_EQ(0, r.status);
  auto q = SplitLines(r.out);
  ASSERT_EQ(3u, q.size());
  EXPECT_EQ("q = 2.5", q[0]);
  EXPECT_EQ("d = 2.4", q[1]);
  EXPECT_EQ("2\t1\t", q[2]);
}

// brevan divides P0 by its sum: P0 = (1, 1, 1) gives the moments of the
// uniform start, while the echo shows the entries as read.
TEST(MomentPrograms, BrevanNormalizesInitialDistribution) {
  RepairFiles f;
  // This is the repair model: the same rates, R = 3 and 6 for states 1 and 2, and state 0 absent
  // from R. Only P0 differs, with weight 1 on every state.
  const std::string raw = f.dir.write("uniform.rrm",
                                      "matrix Q\n0 -> 1 : 2\n1 -> 0 : 0.5\n1 -> 2 : 2\n2 -> 1 : 1\n"
                                      "end\nvector R\n1 : 3\n2 : 6\nend\nvector P0\n0 : 1\n"
                                      "1 : 1\n2 : 1\nend\n");
  auto r =
      RunProgram("brevan", {"-raw", raw, "-v", "-time", "1.5", "-numofmoms", "3", "-o", "u.txt"},
                 f.dir.path());
  ASSERT_EQ(0, r.status) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("Vector P0:\n1\t1\t1\n"));
  auto rows = ParseResults(ReadFile(f.dir.file("u.txt")));
  ASSERT_EQ(1u, rows.size());
  ASSERT_EQ(5u, rows[0].size());
  momref::Model m = RepairModel(false, false);
  // The reference gets the normalized start, 1/3 per state, which the program must match.
  m.P0 = {1.0 / 3, 1.0 / 3, 1.0 / 3};
  auto expected = momref::BlockMoments(m, 1.5, 3);
  for (int j = 0; j <= 3; ++j) EXPECT_NEAR(expected[j], rows[0][j + 1], 1e-9 * expected[j]);
}

}  // namespace

namespace {

// Mistakes of a first session: each ends with status 1 and a message that
// says what and where, and no file is lost.
TEST(MomentPrograms, BadModelInputIsRejectedAndNamed) {
  ScratchDir dir;
  // The generator has x from 0 to 2 plus @fail, so four states. The other descriptions change one
  // thing each: a missing @fail, a smaller range, a product that overflows to inf, a negative
  // rate, and 0/0.
  std::string q = dir.write("q.mdl", "State\nx : 0 To 2;\n@fail;\nMatrix\n[x] -> [x+1] = 1;\n[x] -> [x-1] = 2;\n"
                                      "[x] -> [@fail] = 0.1;\n");
  std::string r = dir.write("r.mdl", "State\nx : 0 To 2;\n@fail;\nVector\n[x] = x;\n");
  std::string rNoFail = dir.write("rnofail.mdl", "State\nx : 0 To 2;\nVector\n[x] = x;\n");
  std::string rSmall = dir.write("rsmall.mdl", "State\nx : 0 To 1;\n@fail;\nVector\n[x] = x;\n");
  std::string rInf = dir.write("rinf.mdl", "State\nx : 0 To 2;\n@fail;\nVector\n[x] = 1e300 * 1e300;\n");
  std::string qNeg = dir.write("qneg.mdl", "State\nx : 0 To 2;\nMatrix\n[x] -> [x+1] = -1;\n");
  std::string qNan = dir.write("qnan.mdl", "State\nx : 0 To 2;\nMatrix\n[x] -> [x+1] = 0 / 0;\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;  // part of standard error
  } cases[] = {
      {{"Q=" + q, "R=" + dir.file("nonexistent.mdl")},
       "Cannot load the description '" + dir.file("nonexistent.mdl") + "' of vector R!"},
      {{"Q=" + q, "P0=" + dir.file("nonexistent.mdl")},
       "Cannot load the description '" + dir.file("nonexistent.mdl") + "' of vector P0!"},
      {{"Q=" + dir.file("nonexistent.mdl")}, "Cannot load the description '" + dir.file("nonexistent.mdl") + "' of matrix Q!"},
      {{"Q=" + qNeg}, "In '" + qNeg + "': the rate from state '0' to state '1' is negative (-1)!"},
      {{"Q=" + qNan}, "In '" + qNan + "': the rate from state '0' to state '1' is not a finite number"},
      {{"Q=" + q, "R=" + rNoFail},
       "The states of '" + rNoFail + "' differ from those of the generator: 3 states (extra states: none) where "
       "the generator has 4 (extra states: @fail)!"},
      {{"Q=" + q, "R=" + rSmall}, "The states of '" + rSmall + "' differ from those of the generator: 3 states"},
      {{"Q=" + q, "R=" + rInf}, "In '" + rInf + "': the value of state '0' is not a finite number (inf)!"},
  };
  for (const char* program : kPrograms) {
    for (const Case& c : cases) {
      std::vector<std::string> args = {"-formalizm"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      // The old result file is rewritten before every case, so each run starts from the same
      // content.
      std::string out = dir.write("old.txt", "old results\n");
      args.insert(args.end(), {"-o", out});
      auto run = RunProgram(program, args);
      SCOPED_TRACE(std::string(program) + " " + c.args.back());
      EXPECT_EQ(run.status, 1);
      // Only part of stderr has to match, so wording around the message may vary.
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
      EXPECT_EQ(ReadFile(out), "old results\n") << "a failed run leaves the old result file";
    }
  }
  // Neither compiled descriptions nor partial results are left behind.
  EXPECT_NE(system(("ls " + dir.path() + " | grep -q -e _compiled -e part").c_str()), 0);
}

TEST(MomentPrograms, RawFilesWithValuesThatAreNotFinite) {
  ScratchDir dir;
  // Raw lines here use "from to rate". 1e999 and 1e3081 overflow to inf, and the fourth text has a
  // finite first row and a nan second row.
  const char* texts[] = {"matrix Q\n0 1 1e999\nend\n", "matrix Q\n0 1 inf\nend\n",
                         "matrix Q\n0 1 0.5\nend\nvector R\n0 1e3081\nend\n", "matrix Q\n0 1 1e19\n1 0 nan\nend\n"};
  for (const char* text : texts) {
    std::string raw = dir.write("m.rrm", text);
    for (const char* program : kPrograms) {
      auto run = RunProgram(program, {"-raw", raw});
      EXPECT_EQ(run.status, 1) << program << " " << text;
      EXPECT_NE(run.err.find("is not a finite number!"), std::string::npos) << run.err;
    }
  }
}

// The result never replaces an input, and the old result stays when a run
// fails before it has results.
TEST(MomentPrograms, InputsAndOldResultsAreNeverLost) {
  RepairFiles f;
  std::string qText = ReadFile(f.Q), rText = ReadFile(f.R);
  for (const char* program : kPrograms) {
    // An output path equal to an input is refused on stdout before anything is written.
    auto same = RunProgram(program, {"-formalizm", "Q=" + f.Q, "R=" + f.R, "-o", f.R});
    EXPECT_EQ(same.status, 1) << program;
    EXPECT_NE(same.out.find("is also an input"), std::string::npos) << same.out;
    EXPECT_EQ(ReadFile(f.R), rText);
    std::string link = f.dir.file("link.mdl");
    // ln -sf replaces the link on every iteration. An output given through a link to Q is refused
    // too, so the input comparison follows links.
    ASSERT_EQ(system(("ln -sf " + f.Q + " " + link).c_str()), 0);
    auto linked = RunProgram(program, {"-formalizm", "Q=" + f.Q, "-o", link});
    EXPECT_EQ(linked.status, 1) << program;
    EXPECT_EQ(ReadFile(f.Q), qText);
    auto raw = RunProgram(program, {"-raw", f.raw, "-o", f.raw});
    EXPECT_EQ(raw.status, 1) << program;
    EXPECT_FALSE(ReadFile(f.raw).empty());
  }
  // A result file that is a link: the file it points to gets the results.
  std::string real = f.dir.write("real.txt", "old\n"), outLink = f.dir.file("out-link.txt");
  // A link to a file that is not an input is accepted. The link stays a link, and the results land
  // in the file it points to.
  ASSERT_EQ(system(("ln -sf " + real + " " + outLink).c_str()), 0);
  EXPECT_EQ(RunProgram("brevan", {"-raw", f.raw, "-o", outLink}).status, 0);
  EXPECT_EQ(system(("test -L " + outLink).c_str()), 0);
  EXPECT_EQ(ReadFile(real), ReadFile(outLink));
  EXPECT_NE(ReadFile(real), "old\n");
  // --help and -h return 0, unlike the usage shown for no arguments.
  auto help = RunProgram("brevan", {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage:\n", 0), 0u);
  EXPECT_EQ(RunProgram("varlox", {"-h"}).status, 0);
}

// Rules that give one transition twice: the last rate replaces the earlier
// one (both in descriptions and in raw files), and the run says so once.
TEST(MomentPrograms, RepeatedTransitionsAreReportedOnce) {
  ScratchDir dir;
  // 0→1 is given three times (1, then 3, then 5) and 1→2 twice, so there are 2 + 1 = 3
  // repetitions. The first repeat read is 0→1.
  std::string q = dir.write("q.mdl", "State\nx : 0 To 2;\nMatrix\n[x] -> [x+1] = 1;\nx < 2 : [x] -> [x+1] = 3;\n"
                                      "x == 0 : [x] -> [1] = 5;\n[x] -> [x-1] = 2;\n");
  auto run = RunProgram("brevan", {"-formalizm", "Q=" + q, "-o", dir.file("o.txt")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("Warning: 3 transition(s) given more than once; the last rate replaces the earlier ones "
                         "(first: state '0' to state '1')\n"),
            std::string::npos)
      << run.err;
  // Raw files with the rows in order and out of order (counted two ways).
  const struct {
    const char* matrix;
    const char* warning;
  } raws[] = {
      {"0 1 1\n0 1 4\n1 0 2\n", "1 transition(s) given more than once; the last rate replaces the earlier ones "
                                  "(first: state '0' to state '1')\n"},
      {"1 2 1\n0 1 1\n1 2 3\n0 1 4\n2 0 1\n", "2 transition(s) given more than once; the last rate replaces the "
                                                 "earlier ones (first: state '1' to state '2')\n"},
  };
  for (const auto& c : raws) {
    std::string raw = dir.write("m.rrm", std::string("matrix Q\n") + c.matrix + "end\n");
    auto rawRun = RunProgram("quenta", {"-raw", raw, "-v"});
    EXPECT_EQ(rawRun.status, 0);
    EXPECT_NE(rawRun.err.find(std::string("Warning: ") + c.warning), std::string::npos) << rawRun.err;
  }
}

// A transition from a state to itself with a rate counts in the exit rate, so
// probability leaves the chain: the run says so once, naming the first state.
// A zero rate (tovrat writes one for a last state without transitions) is
// no such transition.
TEST(MomentPrograms, SelfLoopsWithARateAreReported) {
  ScratchDir dir;
  const std::string warning = " from a state to itself (first: state '";
  // 0 0 2 and 1 1 3 have rates and count. 1 1 0 comes first but has zero rate, so the first state
  // named is 0.
  std::string raw = dir.write("m.rrm", "matrix Q\n0 1 1\n1 1 0\n1 0 1\n0 0 2\n1 1 3\nend\n");
  auto rawRun = RunProgram("brevan", {"-raw", raw, "-o", dir.file("o.txt")});
  EXPECT_EQ(rawRun.status, 0) << rawRun.err;
  EXPECT_NE(rawRun.err.find("Warning: 2 transition(s)" + warning + "0')"), std::string::npos) << rawRun.err;
  // Only x == 1 has the self-loop, with rate 0.5, so the count is 1 and the state named is 1.
  std::string q = dir.write("q.mdl", "State\nx : 0 To 1;\nMatrix\n[x] -> [1-x] = 1;\nx == 1 : [x] -> [x] = 0.5;\n");
  auto described = RunProgram("quenta", {"-formalizm", "Q=" + q, "-o", dir.file("p.txt")});
  EXPECT_EQ(described.status, 0) << described.err;
  EXPECT_NE(described.err.find("Warning: 1 transition(s)" + warning + "1')"), std::string::npos) << described.err;
  // Its only self-loop has rate 0, so the warning text must not appear at all.
  std::string clean = dir.write("c.rrm", "matrix Q\n0 1 1\n1 0 1\n1 1 0\nend\n");
  EXPECT_EQ(RunProgram("brevan", {"-raw", clean, "-o", dir.file("c.txt")}).err.find(warning), std::string::npos);
}

// The shipped tandem queue (10^4 states: several blocks of rows for the
// threads to share) from a start spread over all states, and the repair model:
// every thread count, and the default, writes the same file.
TEST(MomentPrograms, EveryThreadCountWritesTheSameFile) {
  RepairFiles f;
  auto copy = [&](const std::string& name) {
    return f.dir.write(name, ReadFile(mrs::test::ExamplePath(name)));
  };
  const std::string Q = copy("tandem_Q.mdl"), R = copy("tandem_R.mdl");
  // There are 100 × 100 states (n1 and n2 from 0 to 99). The start weights 1 + n1 + 2·n2 are
  // positive everywhere, so every state gets some initial probability.
  const std::string P0 = f.dir.write("tandem_P0.mdl",
                                     "Const\nc = 99;\nState\nn1 : 0 To c;\nn2 : 0 To c;\n"
                                     "Vector\n[n1, n2] = 1 + n1 + 2 * n2;\n");
  const std::vector<std::vector<std::string>> models = {
      {"-formalizm", "Q=" + Q, "R=" + R, "P0=" + P0, "-time", "from=1", "to=10", "steps=3"},
      {"-raw", f.raw, "-time", "from=0.5", "to=3", "steps=4"}};
  for (const char* p : kPrograms)
    for (const auto& model : models)
      for (const char* nmoms : {"1", "8"}) {
        SCOPED_TRACE(std::string(p) + " " + model[1] + " nmoms=" + nmoms);
        std::string first;
        // The empty string omits -threads, which tests the default thread count.
        for (const char* threads : {"1", "2", "3", "8", ""}) {
          std::vector<std::string> args = model;
          args.insert(args.end(), {"-numofmoms", nmoms, "-o", f.dir.file("out.txt")});
          if (*threads) args.insert(args.end(), {"-threads", threads});
          auto r = RunProgram(p, args, f.dir.path());
          ASSERT_EQ(0, r.status) << r.out << r.err;
          const std::string text = ReadFile(f.dir.file("out.txt"));
          // The first run's file becomes the reference for all later thread counts.
          if (first.empty()) first = text;
          EXPECT_EQ(first, text) << "-threads " << threads;
        }
        // The raw model has four time points, and the tandem run has three.
        EXPECT_EQ(model[0] == "-raw" ? 4u : 3u, SplitLines(first).size());
      }
}

}  // namespace
