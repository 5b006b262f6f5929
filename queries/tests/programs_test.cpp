// mrmtransient and mrmabsorb end to end: the three model inputs and the
// three forms of a target set agree with independent values, the result
// formats, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "reference.h"
#include "testsupport.h"

namespace {

using namespace mrs::test;
using queryref::Dense;

// The shipped repair model (two machines failing at x·0.5, one repairman at
// rate 2, production 3x, both working at the start) in all three forms,
// with the target "both down" as a description, a raw vector and a label.
struct RepairFiles {
  // ScratchDir holds every copy; write returns the path of the file it wrote, and those paths
  // become the options' arguments.
  ScratchDir dir;
  std::string Q, R, P0, raw, prism, downMdl, downRaw;
  RepairFiles() {
    auto copy = [&](const std::string& from, const std::string& to) {
      return dir.write(to, ReadFile(mrs::test::ExamplePath(from)));
    };
    Q = copy("moments_repair_Q.mdl", "Q.mdl");
    R = copy("moments_repair_R.mdl", "R.mdl");
    P0 = copy("moments_repair_P0.mdl", "P0.mdl");
    raw = copy("moments_repair.rrm", "repair.rrm");
    downMdl = copy("queries_repair_down.mdl", "down.mdl");
    copy("prism_repair.tra", "p.tra");
    copy("prism_repair.sta", "p.sta");
    copy("prism_repair2.srew", "p.srew");
    // Label 1 is "down": only state 0 carries it, so the label gives the same target set as the
    // other two forms.
    dir.write("p.lab", "0=\"init\" 1=\"down\"\n0: 1\n2: 0\n");
    prism = dir.file("p");
    // The raw form of the target marks state 0 alone.
    downRaw = dir.write("down.vec", "vector Down\n0 : 1\nend\n");
  }
  // The three inputs, each with its form of the target set.
  std::vector<std::vector<std::string>> inputs() const {
    return {{"-raw", raw, "-target", downRaw},
            {"-formalizm", "Q=" + Q, "R=" + R, "P0=" + P0, "-target", downMdl},
            {"-prism", prism, "-label", "down"}};
  }
};

// A state is the number of working machines: 2→1 at 2·0.5, 1→0 at 0.5, and repairs 0→1 and 1→2 at
// 2; kR is 3 per working machine.
Dense RepairQ() {
  Dense r = queryref::Zero(3);
  r[1][0] = 0.5, r[2][1] = 1.0, r[0][1] = 2.0, r[1][2] = 2.0;
  return queryref::Generator(r);
}
const std::vector<double> kR = {0.0, 3.0, 6.0};

// Checks the header, then splits every later line at commas through strtod, so a field that is not
// a number, such as a name, reads as 0.
std::vector<std::vector<double>> CsvRows(const std::string& text, const std::string& header) {
  const auto lines = SplitLines(text);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return {};
  EXPECT_EQ(lines[0], header);
  std::vector<std::vector<double>> rows;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<double> row;
    std::istringstream in(lines[i]);
    for (std::string field; std::getline(in, field, ',');) row.push_back(std::strtod(field.c_str(), nullptr));
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(QueryPrograms, TransientFromEveryInputMatchesTheMatrixExponential) {
  RepairFiles f;
  const Dense Q = RepairQ();
  Dense QT = Q;  // "both down" made absorbing
  // Emptying row 0 makes "both down" absorbing, so piT[0] is the probability of having reached it
  // by t.
  for (long double& v : QT[0]) v = 0.0L;
  for (const auto& input : f.inputs()) {
    const std::string out = f.dir.file("t.csv"), per = f.dir.file("p.csv");
    // from=0 to=3 steps=4 gives the rows t = 0, 1, 2, 3; the per-state file has 4 × 3 = 12 rows.
    auto r = RunProgram("mrmtransient", With(input, {"-time", "from=0", "to=3", "steps=4", "-numofmoms",
                                                     "3", "-csv", "-precision", "17", "-o", out,
                                                     "-perstate", per}),
                        f.dir.path());
    ASSERT_EQ(r.status, 0) << input[0] << r.out << r.err;
    const auto rows = CsvRows(ReadFile(out), "t,m1,m2,m3,reach");
    const auto states = CsvRows(ReadFile(per), "t,state,name,p");
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(states.size(), 12u);
    for (int i = 0; i < 4; ++i) {
      const double t = i;
      auto expm = [&](Dense A) {
        for (auto& row : A)
          for (long double& v : row) v *= t;
        // Row 2 of e^{Qt} is π(t) for a start in state 2 with probability 1.
        return queryref::Expm(A)[2];  // start: both working
      };
      const auto pi = expm(Q), piT = expm(QT);
      EXPECT_EQ(rows[i][0], t);
      for (int j = 1; j <= 3; ++j) {
        long double m = 0.0L;
        for (int s = 0; s < 3; ++s) m += pi[s] * std::pow(static_cast<long double>(kR[s]), j);
        // The tolerance grows as 6^j, the largest |R|^j, since the moments grow with it.
        EXPECT_NEAR(rows[i][j], static_cast<double>(m), 1e-9 * std::pow(6.0, j)) << input[0];
      }
      EXPECT_NEAR(rows[i][4], static_cast<double>(piT[0]), 1e-11) << input[0];
      for (int s = 0; s < 3; ++s) {
        // Per-state rows come ordered by time, then by state: row i·3 + s.
        EXPECT_EQ(states[i * 3 + s][1], s);
        EXPECT_NEAR(states[i * 3 + s][3], static_cast<double>(pi[s]), 1e-11);
      }
    }
  }
}

TEST(QueryPrograms, AbsorbFromEveryInputMatchesADenseSolve) {
  RepairFiles f;
  // Until both are down: the transient states 1 and 2.
  const Dense Q = RepairQ();
  // Q restricted to the transient states 1 and 2 (index 0 and 1); m0 = 1 on both since absorption
  // is certain, and each next order solves Q_TT·m_k = −k·R·m_{k−1}.
  const Dense A = {{Q[1][1], Q[1][2]}, {Q[2][1], Q[2][2]}};
  std::vector<long double> m0 = {1, 1};
  std::vector<std::vector<long double>> m = {m0};
  for (int k = 1; k <= 2; ++k)
    m.push_back(queryref::Solve(A, {-k * kR[1] * m[k - 1][0], -k * kR[2] * m[k - 1][1]}));
  for (const auto& input : f.inputs()) {
    const std::string out = f.dir.file("a.csv"), per = f.dir.file("p.csv"), split = f.dir.file("s.csv");
    auto r = RunProgram("mrmabsorb", With(input, {"-csv", "-precision", "17", "-o", out,
                                                  "-perstate", per, "-split", split}),
                        f.dir.path());
    ASSERT_EQ(r.status, 0) << input[0] << r.out << r.err;
    const auto rows = CsvRows(ReadFile(out), "m0,m1,m2");
    ASSERT_EQ(rows.size(), 1u);
    const auto states = CsvRows(ReadFile(per), "state,name,m0,m1,m2");
    ASSERT_EQ(states.size(), 3u);
    for (int k = 0; k <= 2; ++k) {
      // The summary row is from P0, i.e. state 2 (index 1 of m); per-state row 1 is state 1 (index
      // 0).
      EXPECT_NEAR(rows[0][k] / static_cast<double>(m[k][1]), 1.0, 1e-13) << input[0];
      EXPECT_NEAR(states[1][2 + k] / static_cast<double>(m[k][0]), 1.0, 1e-13);
      EXPECT_EQ(states[0][2 + k], k == 0 ? 1.0 : 0.0);  // starts absorbed
    }
    const auto ends = CsvRows(ReadFile(split), "state,name,p");
    // The split file lists only the absorbing states, here the target 0, reached with probability
    // 1.
    ASSERT_EQ(ends.size(), 1u);  // the target only
    EXPECT_EQ(ends[0][0], 0.0);
    EXPECT_NEAR(ends[0][2], 1.0, 1e-15);
  }
}

// With R = 1 the moments are those of the time to absorption: a pure death
// chain of rates 1 and 2 takes Exp(2) + Exp(1), mean 1.5 and E[T²] = 3.5.
TEST(QueryPrograms, PlainFormatsAndTheTimeToAbsorption) {
  ScratchDir dir;
  // No target: state 0 has no exits and is the absorbing state; P0 starts in 2.
  const std::string raw = dir.write("death.rrm", "matrix Q\n2 -> 1 : 2\n1 -> 0 : 1\nend\nvector P0\n2 : 1\nend\n");
  auto r = RunProgram("mrmabsorb", {"-raw", raw, "-perstate", dir.file("p.txt"), "-split", dir.file("s.txt")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // m0 = 1, m1 = 1/2 + 1 = 1.5, m2 = Var + mean² = (1/4 + 1) + 2.25 = 3.5.
  EXPECT_EQ(r.out, "1\t1.5\t3.5\t\n");
  // Fields are state, name, m0, m1, m2: state 0 is absorbed (1, 0, 0), state 1 takes Exp(1) (1, 1,
  // 2), state 2 the sum.
  EXPECT_EQ(ReadFile(dir.file("p.txt")), "0\t0\t1\t0\t0\t\n1\t1\t1\t1\t2\t\n2\t2\t1\t1.5\t3.5\t\n");
  EXPECT_EQ(ReadFile(dir.file("s.txt")), "0\t0\t1\t\n");
  // Reached by t = ln 2 with P = (1 − e^{−t})² for these two rates: 0.25;
  // E[R(X_t)] with R = 1 is 1.
  r = RunProgram("mrmtransient", {"-raw", raw, "-time", "0.69314718055994530942", "-numofmoms",
                                  "1", "-target", dir.write("t.vec", "vector T\n0 : 1\nend\n")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The time is printed with six significant digits; reach at ln 2 is (1 − 1/2)² = 0.25.
  EXPECT_EQ(r.out, "0.693147\t1\t0.25\t\n");
}

TEST(QueryPrograms, AClosedClassFromP0IsNamedAndItsMomentsAreNoNumbers) {
  // From 0 half the paths end in 3, the others circle in {1, 2}.
  ScratchDir dir;
  const std::string raw = dir.write(
      "c.rrm", "matrix Q\n0 -> 1 : 1\n0 -> 3 : 1\n1 -> 2 : 2\n2 -> 1 : 2\nend\n");
  auto r = RunProgram("mrmabsorb", {"-raw", raw, "-perstate", dir.file("p.txt")});
  // Uncertain absorption is not a refusal: the status is 0, m0 = 0.5 is printed and the higher
  // orders are nan.
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Absorption is not certain from P0 (probability 0.5): state 1 lies in a "
                       "closed class without an absorbing state; the moments are not defined.\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n0.5\tnan\tnan\t\n"), std::string::npos) << r.out;
  // States 1 and 2 never end (m0 = 0), state 3 is absorbing (1, 0, 0), and state 0 gets half of
  // each.
  EXPECT_EQ(ReadFile(dir.file("p.txt")),
            "0\t0\t0.5\tnan\tnan\t\n1\t1\t0\tnan\tnan\t\n2\t2\t0\tnan\tnan\t\n3\t3\t1\t0\t0\t\n");
}

// Every refusal: its message on stdout, status 1, no result file.
TEST(QueryPrograms, Refusals) {
  RepairFiles f;
  const std::string out = f.dir.file("out.txt");
  // The only P0 entry is 0, so the sum that NormalizeStart divides by is 0.
  const std::string zeroP0 = f.dir.write("zero.rrm", "matrix Q\n0 -> 1 : 1\nend\nvector P0\n0 : 0\nend\n");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {"mrmtransient", {"-raw", f.raw, "-numofmoms", "0"},
       "Bad number of moments in option '-numofmoms': '0' (a whole number from 1 to 170 is expected)!"},
      {"mrmabsorb", {"-raw", f.raw, "-numofmoms", "2x"},
       "Bad number of moments in option '-numofmoms': '2x' (a whole number from 1 to 170 is expected)!"},
      {"mrmabsorb", {"-raw", f.raw, "-time", "3"}, "Unknown option: '-time'!"},
      {"mrmtransient", {"-raw", f.raw, "-split", out}, "Unknown option: '-split'!"},
      {"mrmtransient", {"-raw", f.raw, "-label", "down"}, "Option '-label' needs one '-prism <base>'!"},
      {"mrmabsorb", {"-prism", f.prism, "-label", "down", "-target", f.downMdl},
       "Give the target set by '-target' or by '-label', not both!"},
      {"mrmabsorb", {"-prism", f.prism, "-label", "up"},
       "The label file '" + f.prism + ".lab' declares no label \"up\"!"},
      {"mrmtransient", {"-time", "1"},
       "Missing the matrix: give 'Q=<q matr. file>' after -formalizm, -raw <inputfile> or -prism <base>!"},
      {"mrmtransient", {"-raw", zeroP0, "-o", out}, "The initial distribution P0 sums to 0!"},
      {"mrmabsorb", {"-raw", f.raw, "-o", f.downRaw, "-target", f.downRaw},
       "Cannot create output file '" + f.downRaw + "'! (the result file '" + f.downRaw +
           "' is also an input ('" + f.downRaw + "'))"},
      {"mrmabsorb", {"-raw", f.raw, "-o", out, "-split", out},
       "The split file must not be the file '" + out + "' of another result!"},
  };
  for (const Case& c : cases) {
    auto r = RunProgram(c.program, c.args, f.dir.path());
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.out.find(c.message + "\n"), std::string::npos) << r.out;
    // out must never be created; the cases with -o name it, or another input, as their result
    // file.
    EXPECT_FALSE(mrs::test::FileExists(out)) << c.message;
  }
  // A raw target file names states of the model, with finite values.
  const std::pair<std::string, std::string> badTargets[] = {
      {"vector T\n7 : 1\nend\n", "In line 2: state index '7' is outside the model's 3 states!"},
      {"vector T\n1 : inf\nend\n", "In line 2: value 'inf' is not a finite number!"},
      {"vector T\n1 : 1\nend\nvector U\n0 : 1\nend\n",
       "In line 4: a target file holds one vector section only!"}};
  for (const auto& [text, message] : badTargets) {
    // bad.vec is rewritten for each case; these messages come from TargetSection and go to stderr,
    // unlike the refusals above.
    auto r = RunProgram("mrmtransient", {"-raw", f.raw, "-target", f.dir.write("bad.vec", text), "-o", out});
    EXPECT_EQ(r.status, 1) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(mrs::test::FileExists(out));
  }
}

}  // namespace

namespace {

// A birth–death chain of 6000 states (three blocks of rows for the threads)
// with a target at its far end: every thread count writes the same files.
TEST(MrmtransientProgram, EveryThreadCountWritesTheSameFiles) {
  ScratchDir dir;
  std::ostringstream raw;
  const int n = 6000;
  raw << "matrix Q\n";
  for (int i = 0; i < n; ++i) {
    // Forward rate 3 and backward rate 1.d with d = i mod 7, e.g. 1.3 for i = 10, written as "from
    // to rate".
    if (i + 1 < n) raw << i << " " << i + 1 << " 3\n";
    if (i > 0) raw << i << " " << i - 1 << " 1." << (i % 7) << "\n";
  }
  raw << "end\nvector R\n";
  // R cycles through 0 … 4 as i mod 5; state 0 is not listed.
  for (int i = 1; i < n; ++i) raw << i << " " << (i % 5) << "\n";
  raw << "end\nvector P0\n";
  // Weight 1 on every third state, 2000 states in all; the program divides P0 by its sum.
  for (int i = 0; i < n; i += 3) raw << i << " 1\n";
  raw << "end\n";
  const std::string model = dir.write("bd.rrm", raw.str());
  // Neither 5998 nor 5999 is a multiple of 3, so no start mass lies in the target and reach starts
  // at 0.
  const std::string target = dir.write("far.vec", "vector Far\n5999 : 1\n5998 : 1\nend\n");
  std::string first, firstPerState;
  for (const char* threads : {"1", "2", "3", "8"}) {
    SCOPED_TRACE(threads);
    auto run = RunProgram("mrmtransient", {"-raw", model, "-target", target, "-time", "from=0", "to=500", "steps=3",
                                           "-numofmoms", "3", "-precision", "17", "-threads", threads, "-o",
                                           dir.file("t.txt"), "-perstate", dir.file("p.txt")});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string text = ReadFile(dir.file("t.txt")), perState = ReadFile(dir.file("p.txt"));
    // The first thread count's files are the reference for the others, compared byte for byte at
    // 17 digits.
    if (first.empty()) first = text, firstPerState = perState;
    EXPECT_EQ(text, first);
    EXPECT_EQ(perState, firstPerState);
  }
  // The probability of having reached the far end grows with t and stays a probability.
  double before = -1.0;
  for (const std::string& line : SplitLines(first)) {
    std::istringstream fields(line);
    double t, m1, m2, m3, reach;
    // Plain lines are t, m1, m2, m3, reach; reach is the fifth field.
    fields >> t >> m1 >> m2 >> m3 >> reach;
    EXPECT_GE(reach, before);
    EXPECT_LE(reach, 1.0);
    before = reach;
  }
  // after the last row, t = 500, some probability has reached the far end.
  EXPECT_GT(before, 0.0);
}

}  // namespace
