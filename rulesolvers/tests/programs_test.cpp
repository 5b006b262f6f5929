// Calmora and Zenthor run on small descriptions: result files, messages and
// exit statuses, with numbers checked against dense reference computations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "densechain.h"
#include "testsupport.h"

namespace {

using densechain::Transition;
using mrs::test::ReadFile;
using mrs::test::RunProgram;
using mrs::test::ScratchDir;
using mrs::test::SplitLines;

// 0 → 1 at rate 1 and 1 → 0 at rate 2; balance π0·1 = π1·2 gives π = (2/3, 1/3).
const char* kTwoStateQ =
    "Const\nup = 1; down = 2;\nState\nx : 0 To 1;\nMatrix\nx == 0 : [x] -> [x+1] = up;\n"
    "x == 1 : [x] -> [x-1] = down;\n";
// Each state moves to the other at rate 1, so the chain spends equal time in both.
const char* kSymmetricQ = "State\nx : 0 To 1;\nMatrix\n[x] -> [1-x] = 1;\n";
// Reward 1 in state 0 and 3 in state 1.
const char* kRewardOneThree = "State\nx : 0 To 1;\nVector\n[x] = 1 + 2 * x;\n";
const char* kRewardOnes = "State\nx : 0 To 1;\nVector\n[x] = 1;\n";
// All initial mass is in state 0; state 1 is absent from the vector and so gets 0.
const char* kStartInZero = "State\nx : 0 To 1;\nVector\nx == 0 : [x] = 1;\n";
// 2 → 1 → 0: state 2 is only ever left, and 0 is never left.
const char* kDeathQ = "State\nx : 0 To 2;\nMatrix\nx > 0 : [x] -> [x-1] = x;\n";
const char* kDeathR = "State\nx : 0 To 2;\nVector\n[x] = x;\n";
const char* kDeathP0 = "State\nx : 0 To 2;\nVector\nx == 2 : [x] = 1;\n";

// Splits each line into whitespace-separated doubles, stopping at the first token that is not a
// number. A line without numbers still yields an empty row, so the row count equals the line
// count.
std::vector<std::vector<double>> Numbers(const std::string& text) {
  std::vector<std::vector<double>> rows;
  for (const std::string& line : SplitLines(text)) {
    std::istringstream in(line);
    std::vector<double> row;
    for (double x; in >> x;) row.push_back(x);
    rows.push_back(row);
  }
  return rows;
}

// Rebuilds one Zenthor result line: the point with %lg, each moment after a tab at width 18 with
// 12 significant digits, then the two bounds with %lg. Line(2, {1, 2}, 2, 2) gives "2", then 17
// spaces and "1", 17 spaces and "2", then "\t2\t2".
std::string Line(double point, const std::vector<double>& moments, double lo, double hi) {
  char buffer[64];
  std::string s;
  std::snprintf(buffer, sizeof buffer, "%lg", point);
  s += buffer;
  for (double m : moments) {
    std::snprintf(buffer, sizeof buffer, "\t%18.12lg", m);
    s += buffer;
  }
  std::snprintf(buffer, sizeof buffer, "\t%lg\t%lg", lo, hi);
  return s + buffer;
}

// ---------------------------------------------------------------- Calmora

TEST(CalmoraProgram, UsageWithoutBothArguments) {
  // Neither the empty list nor a lone description names a result file.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"only.mdl"}}) {
    auto run = RunProgram("Calmora", args);
    EXPECT_EQ(run.status, 1);
    // rfind(prefix, 0) == 0 is a starts-with test; the usage text goes to stdout.
    EXPECT_EQ(run.out.rfind("Usage: Calmora <generator.m> <outputfile> [options]\nOptions:\n", 0), 0u) << run.out;
  }
}

TEST(CalmoraProgram, TwoStateChain) {
  ScratchDir dir;
  // dir.write creates the description and returns its path, while dir.file only forms the result
  // path.
  auto run = RunProgram("Calmora", {dir.write("q.mdl", kTwoStateQ), dir.file("pi.txt")});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines = SplitLines(ReadFile(dir.file("pi.txt")));
  ASSERT_EQ(lines.size(), 2u);
  const double want[] = {2.0 / 3.0, 1.0 / 3.0};
  for (int i = 0; i < 2; ++i) {
    std::string prefix = "[" + std::to_string(i) + "] = ";
    ASSERT_EQ(lines[i].rfind(prefix, 0), 0u) << lines[i];
    std::string field = lines[i].substr(prefix.size());
    // Expected shape: "[i] = " followed by a field exactly 18 characters wide.
    EXPECT_EQ(field.size(), 18u) << "width 18, 15 significant digits: " << lines[i];
    EXPECT_NEAR(std::stod(field), want[i], 1e-9);
  }
  EXPECT_NE(run.err.find(" End of CTMC steady state calculation"), std::string::npos);
}

// Every state of the description is listed, also one that no transition
// reaches; extra states come first under their own names.
TEST(CalmoraProgram, EveryStateIncludingUnreachedAndExtraStates) {
  ScratchDir dir;
  // Rates x give 2 → 1 at 2 and 1 → 0 at 1; state 0 is never left, so all stationary mass ends
  // there, π = (1, 0, 0).
  auto death = RunProgram("Calmora", {dir.write("death.mdl", kDeathQ), dir.file("death.txt")});
  ASSERT_EQ(death.status, 0) << death.err;
  auto rows = SplitLines(ReadFile(dir.file("death.txt")));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].rfind("[2] = ", 0), 0u);
  // substr(6) skips the six characters of "[0] = ".
  EXPECT_NEAR(std::stod(rows[0].substr(6)), 1.0, 1e-9);
  EXPECT_NEAR(std::stod(rows[2].substr(6)), 0.0, 1e-12);

  const std::string example = ReadFile(mrs::test::ExamplePath("solvers_multiproc_Q.mdl"));
  auto run = RunProgram("Calmora", {dir.write("multiproc.mdl", example), dir.file("mp.txt")});
  ASSERT_EQ(run.status, 0) << run.err;
  rows = SplitLines(ReadFile(dir.file("mp.txt")));
  ASSERT_EQ(rows.size(), 6u);
  // Expected row order: the extra state @down first, then x = 0 to 4 working.
  const char* names[] = {"[@down] = ", "[0] = ", "[1] = ", "[2] = ", "[3] = ", "[4] = "};
  // Index 0 is @down, 1 + x is x working processors.
  std::vector<Transition> t;
  // The reference chain has six states. From 1 + x, the test adds a move to x at rate x·γ·c, one
  // to @down at x·γ·(1−c), and, for x < 4, one to 2 + x at rho. @down goes to index 5 at delta.
  const double gamma = 0.1, c = 0.95, rho = 1, delta = 0.5;
  for (int x = 1; x <= 4; ++x) {
    t.push_back({1 + x, x, x * gamma * c});
    t.push_back({1 + x, 0, x * gamma * (1 - c)});
  }
  for (int x = 0; x < 4; ++x) t.push_back({1 + x, 2 + x, rho});
  t.push_back({0, 5, delta});
  std::vector<double> pi = densechain::SteadyState(densechain::Generator(6, t));
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(rows[i].rfind(names[i], 0), 0u) << rows[i];
    // The tolerance is relative to each expected probability, so small states are checked as
    // closely as large ones.
    EXPECT_NEAR(std::stod(rows[i].substr(std::string(names[i]).size())), pi[i], 1e-6 * pi[i]) << rows[i];
  }
}

TEST(CalmoraProgram, Failures) {
  ScratchDir dir;
  std::string q = dir.write("q.mdl", kTwoStateQ);
  // The missing directories make the result file impossible to open.
  auto unwritable = RunProgram("Calmora", {q, dir.file("missing/dir/pi.txt")});
  // This failure uses status 2 with the message on stdout, whereas the cases below use status 1.
  EXPECT_EQ(unwritable.status, 2);
  EXPECT_EQ(unwritable.out.rfind("Cannot open result file! (", 0), 0u) << unwritable.out;
  EXPECT_EQ(unwritable.err.find("#States"), std::string::npos) << "checked before the description is loaded";

  // Each case runs Calmora on one bad input and checks the status, the message on stderr and
  // whether the result file was rewritten.
  struct Case {
    const char* name;
    std::string description;  // empty: the file does not exist
    const char* reason;
    bool written;  // a result exists (the solver ran), else an old file stays as it was
    std::vector<std::string> options = {};
  } cases[] = {
      {"missing description", "", "Generator description cannot be loaded", false},
      {"syntax error", "State\nx : 0 To ;\nMatrix\n[x] -> [x+1] = 1;\n", "Generator description cannot be loaded", false},
      {"negative rate", "State\nx : 0 To 2;\nMatrix\n[x] -> [x+1] = -1;\n",
       "the rate from state '0' to state '1' is negative (-1)", false},
      {"infinite rate", "State\nx : 0 To 2;\nMatrix\n[x] -> [x+1] = 1e300*1e300;\n[x] -> [x-1] = 1;\n",
       "the rate from state '0' to state '1' is not a finite number (inf)", false},
      {"no transitions", "State\nx : 0 To 2;\nMatrix\nx > 5 : [x] -> [x-1] = 1;\n", "Invalid generator matrix", true},
      // State 2 fills at rate 1e-9: far from settled after the last sweep.
      {"too slow to settle",
       "State\nx : 0 To 2;\nMatrix\nx == 0 : [x] -> [1] = 1;\nx == 1 : [x] -> [0] = 1;\n"
       "x == 1 : [x] -> [2] = 1e-9;\nx == 2 : [x] -> [0] = 3e-9;\n",
       "Steady state calculation did not converge", true, {"-solver", "sor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty description stands for a path that is never created.
    std::string path = c.description.empty() ? dir.file("nothing.mdl") : dir.write("bad.mdl", c.description);
    // The result file is seeded with "old\n" so that a rewrite can be told apart from an untouched
    // file.
    std::string out = dir.write(std::string(c.name) + ".txt", "old\n");
    std::vector<std::string> args = {path, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto run = RunProgram("Calmora", args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    // Only the two solver-side failures, "no transitions" and "too slow to settle", replace the
    // old contents.
    EXPECT_EQ(ReadFile(out) != "old\n", c.written) << "the result file is written when the solver ran";
  }
}

// ---------------------------------------------------------------- Zenthor

struct ZenthorFiles {
  ScratchDir dir;
  std::string q, r, p0, res;
  // With p0Text null no initial-distribution file is written and p0 stays empty, which Args relies
  // on.
  ZenthorFiles(const char* qText, const char* rText, const char* p0Text = nullptr) {
    q = dir.write("q.mdl", qText);
    r = dir.write("r.mdl", rText);
    if (p0Text) p0 = dir.write("p0.mdl", p0Text);
    res = dir.file("res.txt");
  }
  // Builds the argument list Q, R, then P0 if present, then the result file, then the numeric
  // tail.
  std::vector<std::string> Args(const std::vector<std::string>& tail) const {
    std::vector<std::string> a = {q, r};
    if (!p0.empty()) a.push_back(p0);
    a.push_back(res);
    a.insert(a.end(), tail.begin(), tail.end());
    return a;
  }
};

TEST(ZenthorProgram, UsageLine) {
  // Three arguments are too few for any accepted form, so only the usage line is expected.
  auto run = RunProgram("Zenthor", {"a", "b", "c"});
  EXPECT_EQ(run.status, 1);
  // Unlike Calmora, Zenthor writes its usage to stderr, and the whole of it is compared.
  EXPECT_EQ(run.err,
            "Zenthor <Q.txt> <R.txt> [<P0.txt>] <Res.txt> <Number of moments> <AR or CT> <NORMAL or NORMALIZED> "
            "<time_start> <time_end> <number_of time points> [-threads <N>] [-precision <digits>] [-csv]\n");
}

TEST(ZenthorProgram, InvalidParameters) {
  ZenthorFiles f(kSymmetricQ, kRewardOnes);
  // The valid tail is 3 moments, AR, NORMAL, from 1 to 2, 3 points. Each case below swaps one
  // position for a bad value, e.g. {4, "0.5"} sets an end before the start.
  const std::vector<std::string> good = {"3", "AR", "NORMAL", "1", "2", "3"};
  struct Case {
    int position;
    const char* value;
  } cases[] = {{0, "1"},      {0, "22"},   {0, "abc"}, {0, "-3"},  {1, "ar"},    {1, "XX"},   {2, "normal"},
               {2, "NORM"},   {3, "0"},    {3, "-1"},  {3, "x"},   {4, "0.5"},   {4, "inf"},  {5, "0"},
               {5, "1001"},   {5, "0.9"},  {5, "-2"},
               // Read whole: no prefix, no fraction of a count.
               {0, "3x"},     {0, "2.5"},  {5, "3x"},  {5, "2.5"}, {3, "1,5"},   {4, "2x"}};
  for (const Case& c : cases) {
    std::vector<std::string> tail = good;
    tail[c.position] = c.value;
    auto run = RunProgram("Zenthor", f.Args(tail));
    EXPECT_EQ(run.status, 1) << c.value;
    EXPECT_EQ(run.err.rfind("Invalid parameter (", 0), 0u) << c.value;
    // The message must quote the rejected value in single quotes.
    EXPECT_NE(run.err.find(std::string("'") + c.value + "'"), std::string::npos) << run.err;
    // Parameters are checked before the result file is created.
    EXPECT_FALSE(mrs::test::FileExists(f.res));
  }
}

// Two symmetric states with reward 1: B(t) = t, so E[B^m] = t^m exactly, and
// the text of each line is known in full.
TEST(ZenthorProgram, GridAndLineFormat) {
  ZenthorFiles f(kSymmetricQ, kRewardOnes);
  struct Case {
    std::vector<std::string> tail;
    std::vector<double> points;
    int moments;
  } cases[] = {
      {{"3", "AR", "NORMAL", "2", "2", "1"}, {2.0}, 3},
      {{"3", "AR", "NORMAL", "1", "2", "3"}, {1.0, 1.5, 2.0}, 3},
      {{"2", "AR", "NORMAL", "1", "2", "2"}, {1.0, 2.0}, 2},
      {{"4", "AR", "NORMALIZED", "0.5", "3", "2"}, {0.5, 3.0}, 4},
  };
  for (const Case& c : cases) {
    auto run = RunProgram("Zenthor", f.Args(c.tail));
    ASSERT_EQ(run.status, 0) << run.err;
    bool normalized = c.tail[2] == "NORMALIZED";
    std::string want;
    for (double t : c.points) {
      std::vector<double> m;
      // The moment count includes j = 0, so "3" yields E[B^0], E[B^1] and E[B^2] = 1, t and t².
      for (int j = 0; j < c.moments; ++j) m.push_back(normalized ? 1.0 : std::pow(t, j));
      // With every reward rate equal to 1, both bounds equal t.
      want += Line(t, m, normalized ? 1.0 : t, normalized ? 1.0 : t) + "\n";
    }
    // The whole file is compared as text, which checks number formatting as well as values.
    EXPECT_EQ(ReadFile(f.res), want);
  }
}

// Bounds from the smallest and largest reward rate: AR r·t, CT t/r.
TEST(ZenthorProgram, TrivialBounds) {
  ZenthorFiles f(kSymmetricQ, kRewardOneThree, kStartInZero);
  struct Case {
    std::vector<std::string> tail;
    double lo, hi;  // at point 2
  } cases[] = {
      {{"2", "AR", "NORMAL", "2", "2", "1"}, 2.0, 6.0},
      {{"2", "AR", "NORMALIZED", "2", "2", "1"}, 1.0, 3.0},
      {{"2", "CT", "NORMAL", "2", "2", "1"}, 2.0 / 3.0, 2.0},
      {{"2", "CT", "NORMALIZED", "2", "2", "1"}, 1.0 / 3.0, 1.0},
  };
  for (const Case& c : cases) {
    auto run = RunProgram("Zenthor", f.Args(c.tail));
    ASSERT_EQ(run.status, 0) << run.err;
    auto rows = Numbers(ReadFile(f.res));
    ASSERT_EQ(rows.size(), 1u);
    // Columns: point, moment 0, moment 1, lower bound, upper bound.
    ASSERT_EQ(rows[0].size(), 5u);
    EXPECT_NEAR(rows[0][3], c.lo, 1e-5);
    EXPECT_NEAR(rows[0][4], c.hi, 1e-5);
    // The moments lie within the bounds.
    EXPECT_GE(rows[0][2], c.lo - 1e-9);
    EXPECT_LE(rows[0][2], c.hi + 1e-9);
  }
  // In CT mode over 1 to 3, each point t must give bounds t/3 and t/1.
  auto ct = RunProgram("Zenthor", f.Args({"2", "CT", "NORMAL", "1", "3", "3"}));
  ASSERT_EQ(ct.status, 0);
  for (const auto& row : Numbers(ReadFile(f.res))) {
    EXPECT_NEAR(row[3], row[0] / 3.0, 1e-5);
    EXPECT_NEAR(row[4], row[0], 1e-5);
  }
}

// A state without incoming transitions is a state of the chain: the rewards
// (0, 1, 2) of 2 → 1 → 0 started in 2 give the moments of the block system.
TEST(ZenthorProgram, PureDeathChainFromItsStartState) {
  ZenthorFiles f(kDeathQ, kDeathR, kDeathP0);
  auto run = RunProgram("Zenthor", f.Args({"4", "AR", "NORMAL", "0.5", "3", "2"}));
  ASSERT_EQ(run.status, 0) << run.err;
  auto rows = Numbers(ReadFile(f.res));
  ASSERT_EQ(rows.size(), 2u);
  // Same chain as kDeathQ, where rate x gives 2 → 1 at 2 and 1 → 0 at 1.
  densechain::Matrix q = densechain::Generator(3, {{1, 0, 1.0}, {2, 1, 2.0}});
  for (const auto& row : rows) {
    // Asking for 4 moments returns E[B^0] to E[B^3].
    std::vector<double> want = densechain::RewardMoments(q, {0, 1, 2}, {0, 0, 1}, row[0], 4);
    // row[1 + m] holds moment m, and moment 0 is not compared.
    for (int m = 1; m < 4; ++m) EXPECT_NEAR(row[1 + m], want[m], 1e-8 * want[m]) << m;
    // The bounds come from the smallest reward 0 and the largest 2: 0·t and 2·t.
    EXPECT_EQ(row[5], 0.0);
    EXPECT_EQ(row[6], 2.0 * row[0]);
  }
}

// The shipped multiprocessor: accumulated capacity from full operation and
// from equilibrium, and the time to complete given amounts of work.
TEST(ZenthorProgram, MultiprocessorExample) {
  ScratchDir dir;
  // Each shipped example is copied into the scratch directory and its path there returned.
  auto copy = [&](const char* name) { return dir.write(name, ReadFile(mrs::test::ExamplePath(name))); };
  std::string q = copy("solvers_multiproc_Q.mdl"), r = copy("solvers_multiproc_R.mdl");
  std::string work = copy("solvers_multiproc_work_R.mdl"), p0 = copy("solvers_multiproc_P0.mdl");
  std::vector<Transition> t;
  const double gamma = 0.1, c = 0.95, rho = 1, delta = 0.5;
  for (int x = 1; x <= 4; ++x) {
    t.push_back({1 + x, x, x * gamma * c});
    t.push_back({1 + x, 0, x * gamma * (1 - c)});
  }
  for (int x = 0; x < 4; ++x) t.push_back({1 + x, 2 + x, rho});
  t.push_back({0, 5, delta});
  densechain::Matrix gen = densechain::Generator(6, t);
  // Reference reward: capacity x in state 1 + x and 0 for @down and zero workers. The start puts
  // all mass on index 5, four working.
  const std::vector<double> capacity = {0, 0, 1, 2, 3, 4}, full = {0, 0, 0, 0, 0, 1};

  // Points 1, 4, 7 and 10.
  auto ar = RunProgram("Zenthor", {q, r, p0, dir.file("ar.txt"), "4", "AR", "NORMAL", "1", "10", "4"});
  ASSERT_EQ(ar.status, 0) << ar.err;
  for (const auto& row : Numbers(ReadFile(dir.file("ar.txt")))) {
    std::vector<double> want = densechain::RewardMoments(gen, capacity, full, row[0], 4);
    for (int m = 1; m < 4; ++m) EXPECT_NEAR(row[1 + m], want[m], 1e-8 * want[m]) << row[0];
    EXPECT_EQ(row[5], 0.0);  // @down is left out of the reward description
    // The largest capacity is 4, so the upper bound is 4t.
    EXPECT_EQ(row[6], 4.0 * row[0]);
  }

  // No P0 argument is given, and the expected moments are computed from the stationary
  // distribution π.
  auto stationary = RunProgram("Zenthor", {q, r, dir.file("st.txt"), "3", "AR", "NORMALIZED", "2", "2", "1"});
  ASSERT_EQ(stationary.status, 0) << stationary.err;
  std::vector<double> pi = densechain::SteadyState(gen);
  std::vector<double> want = densechain::RewardMoments(gen, capacity, pi, 2.0, 3);
  auto row = Numbers(ReadFile(dir.file("st.txt")))[0];
  // NORMALIZED divides moment j by t^j, here by 2 and 4 at t = 2.
  EXPECT_NEAR(row[2], want[1] / 2.0, 1e-5 * want[1]);
  EXPECT_NEAR(row[3], want[2] / 4.0, 1e-5 * want[2]);

  // Completion time: the chain in the work time scale leaves x at rates
  // Q(x, y)/w_x and spends 1/w_x time units per unit of work.
  std::vector<double> w = {0.5, 0.5, 1.5, 2.5, 3.5, 4.5}, inverse;
  std::vector<Transition> changed;
  // Each transition rate is divided by the work rate of its source state, matching the time change
  // in the comment above.
  for (const Transition& x : t) changed.push_back({x.from, x.to, x.rate / w[x.from]});
  for (double x : w) inverse.push_back(1.0 / x);
  densechain::Matrix slow = densechain::Generator(6, changed);
  // Points 1, 10.5 and 20, in units of completed work.
  auto ct = RunProgram("Zenthor", {q, work, p0, dir.file("ct.txt"), "3", "CT", "NORMAL", "1", "20", "3"});
  ASSERT_EQ(ct.status, 0) << ct.err;
  for (const auto& line : Numbers(ReadFile(dir.file("ct.txt")))) {
    std::vector<double> m = densechain::RewardMoments(slow, inverse, full, line[0], 3);
    EXPECT_NEAR(line[2], m[1], 1e-8 * m[1]);
    EXPECT_NEAR(line[3], m[2], 1e-8 * m[2]);
    // CT bounds divide by the largest and smallest work rate: t/4.5 and t/0.5.
    EXPECT_NEAR(line[4], line[0] / 4.5, 1e-5);
    EXPECT_NEAR(line[5], line[0] / 0.5, 1e-5);
  }
}

TEST(ZenthorProgram, Failures) {
  const std::vector<std::string> tail = {"3", "CT", "NORMAL", "1", "2", "2"};
  {  // a zero reward in CT mode: the kernel's message, no result file
    ZenthorFiles f(kSymmetricQ, "State\nx : 0 To 1;\nVector\n[x] = x;\n");
    auto run = RunProgram("Zenthor", f.Args(tail));
    EXPECT_EQ(run.status, 1);
    // Reward x is 0 in state 0, which CT mode refuses.
    EXPECT_NE(run.err.find("There is non-positive reward rate (state 0: 0)\n"), std::string::npos) << run.err;
    EXPECT_FALSE(mrs::test::FileExists(f.res));
  }
  {  // an initial distribution that is all zeros is not a missing one
    ZenthorFiles f(kSymmetricQ, kRewardOnes, "State\nx : 0 To 1;\nVector\n[x] = 0;\n");
    auto run = RunProgram("Zenthor", f.Args(tail));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Invalid initial distribution\n"), std::string::npos) << run.err;
    // The run stops before any steady-state solve.
    EXPECT_EQ(run.err.find("CTMC steady state"), std::string::npos);
    // The result file holds nothing.
    EXPECT_EQ(ReadFile(f.res), "");
  }
  {  // descriptions with different state spaces
    ZenthorFiles f(kSymmetricQ, "State\nx : 0 To 2;\nVector\n[x] = 1;\n");
    auto run = RunProgram("Zenthor", f.Args(tail));
    EXPECT_EQ(run.status, 1);
    // Reward over three states against a two-state generator, reported with both counts.
    EXPECT_NE(run.err.find("The states of '" + f.r + "' differ from those of the generator: 3 states where the generator has 2"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(ReadFile(f.res), "");
  }
  {  // result file that cannot be created
    ZenthorFiles f(kSymmetricQ, kRewardOnes);
    // A result path under a directory that does not exist.
    f.res = f.dir.file("no/such/dir/res.txt");
    auto run = RunProgram("Zenthor", f.Args(tail));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Cannot create result file ("), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("#States"), std::string::npos) << "checked before the descriptions are loaded";
  }
  // Descriptions that cannot be loaded, in each of the three positions.
  for (int broken = 0; broken < 3; ++broken) {
    ZenthorFiles f(kSymmetricQ, kRewardOnes, kStartInZero);
    // Picks the Q, R or P0 path for this round.
    std::string* target = broken == 0 ? &f.q : broken == 1 ? &f.r : &f.p0;
    *target = f.dir.write("broken.mdl", "State\nx : 0 To 1\nVector\n[x] = = 1;\n");
    auto run = RunProgram("Zenthor", f.Args({"3", "AR", "NORMAL", "1", "2", "2"}));
    // Load failures end with status 255, unlike the status 1 of the other failures.
    EXPECT_EQ(run.status, 255) << broken;
    EXPECT_NE(run.err.find("Zenthor is aborted\n"), std::string::npos) << run.err;
    EXPECT_FALSE(mrs::test::FileExists(f.res));
  }
}

}  // namespace

namespace {

// A forgotten result file shifts Zenthor's arguments; swapped arguments hand
// Calmora a description as its result file. Neither may cost the file.
TEST(RuleSolverPrograms, ShiftedOrSwappedArgumentsLoseNoFile) {
  ZenthorFiles f(kSymmetricQ, kRewardOnes, kStartInZero);
  // With nine arguments, the P0 file lands in the result-file slot. It already exists without
  // results, so it must be refused and left intact.
  auto shifted = RunProgram("Zenthor", {f.q, f.r, f.p0, "3", "AR", "NORMAL", "1", "10", "4"});
  EXPECT_EQ(shifted.status, 1);
  EXPECT_NE(shifted.err.find("Invalid parameter (result file '" + f.p0 + "' exists and holds no results"),
            std::string::npos)
      << shifted.err;
  EXPECT_EQ(ReadFile(f.p0), kStartInZero);
  // The missing description sits in the input position and the generator in the result position;
  // the run fails and must leave the generator unchanged.
  auto swapped = RunProgram("Calmora", {f.dir.file("nothere.txt"), f.q});
  EXPECT_EQ(swapped.status, 1);
  EXPECT_EQ(ReadFile(f.q), kSymmetricQ);
  // The same path as input and result is refused with status 2 and a message on stdout.
  auto sameFile = RunProgram("Calmora", {f.q, f.q});
  EXPECT_EQ(sameFile.status, 2);
  EXPECT_NE(sameFile.out.find("is also an input"), std::string::npos) << sameFile.out;
  EXPECT_EQ(ReadFile(f.q), kSymmetricQ);
  // The reward file is also given as the result file, since there is no P0 here.
  auto zenthorSame = RunProgram("Zenthor", {f.q, f.r, f.r, "3", "AR", "NORMAL", "1", "10", "4"});
  EXPECT_EQ(zenthorSame.status, 1);
  EXPECT_EQ(ReadFile(f.r), kRewardOnes);
  for (const char* program : {"Zenthor", "Calmora"}) {
    // Both help spellings end with status 0.
    EXPECT_EQ(RunProgram(program, {"-h"}).status, 0) << program;
    EXPECT_EQ(RunProgram(program, {"--help"}).status, 0) << program;
  }
}

// Models that would give plausible wrong numbers are refused with a message.
TEST(RuleSolverPrograms, ZenthorRejectsWrongModels) {
  const std::vector<std::string> tail = {"3", "AR", "NORMAL", "1", "2", "2"};
  struct Case {
    const char* q;
    const char* r;
    const char* message;
  } cases[] = {
      {"State\nx : 0 To 1;\nMatrix\n[x] -> [1-x] = -1;\n", kRewardOnes,
       "the rate from state '0' to state '1' is negative (-1)!"},
      {"State\nx : 0 To 1;\nMatrix\n[x] -> [1-x] = 1e19 * 1e300;\n", kRewardOnes, "is not a finite number (inf)!"},
      {"State\nx : 0 To 1;\n@fail;\nMatrix\n[x] -> [1-x] = 1;\n[x] -> [@fail] = 1;\n", kRewardOnes,
       "differ from those of the generator: 2 states where the generator has 3, other extra states!"},
      {kSymmetricQ, "State\nx : 0 To 1;\nVector\n[x] = 0 / 0;\n", "is not a finite number"},
      // Same count, another state variable: every reward would land elsewhere.
      {"State\nn1 : 0 To 1;\nn2 : 0 To 2;\nMatrix\nn1 == 0 : [n1, n2] -> [1, n2] = 1;\n"
       "n1 == 1 : [n1, n2] -> [0, n2] = 2;\n[n1, n2] -> [n1, n2+1] = 1;\n[n1, n2] -> [n1, 0] = 1;\n",
       "State\nn2 : 0 To 1;\nn1 : 0 To 2;\nVector\n[n2, n1] = 1 + n1;\n",
       "differ from those of the generator: state variable 1 is 'n2' where the generator has 'n1'!"},
  };
  for (const Case& c : cases) {
    ZenthorFiles f(c.q, c.r);
    auto run = RunProgram("Zenthor", f.Args(tail));
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // No refused model may leave a result file.
    EXPECT_FALSE(mrs::test::FileExists(f.res));
  }
}

// Two absorbing states: any mix of them is stationary, which Calmora says.
TEST(RuleSolverPrograms, CalmoraWarnsOfMoreThanOneClosedClass) {
  ScratchDir dir;
  // State 1 leaves to 0 and to 2, and neither of those is ever left, so each forms its own closed
  // class.
  std::string q = dir.write("q.mdl", "State\nx : 0 To 2;\nMatrix\nx == 1 : [x] -> [0] = 1;\nx == 1 : [x] -> [2] = 1;\n");
  auto run = RunProgram("Calmora", {q, dir.file("pi.txt")});
  // Only the warning is checked here, not the exit status.
  EXPECT_NE(run.err.find("Warning: the chain has 2 closed classes"), std::string::npos) << run.err;
  std::string single = dir.write("s.mdl", kSymmetricQ);
  auto one = RunProgram("Calmora", {single, dir.file("pi2.txt")});
  EXPECT_EQ(one.status, 0);
  // A chain with a single closed class gives no closed-class message.
  EXPECT_EQ(one.err.find("closed classes"), std::string::npos) << one.err;
}

// An M/M/1/K queue (arrivals 1, service 2, K = 10) with the queue length as
// reward: π_n ∝ (1/2)^n, and the long-run reward rate is its mean length.
TEST(CalmoraProgram, SolversThreadsAndRewardRate) {
  ScratchDir dir;
  const std::string q = dir.write("q.mdl", "State\nn : 0 To 10;\nMatrix\nn < 10 : [n] -> [n+1] = 1;\n"
                                           "n > 0 : [n] -> [n-1] = 2;\n");
  const std::string r = dir.write("r.mdl", "State\nn : 0 To 10;\nVector\n[n] = n;\n");
  // π_n = 0.5^n / norm, and mean = Σ n·0.5^n / norm.
  double norm = 0.0, mean = 0.0;
  for (int n = 0; n <= 10; ++n) {
    norm += std::pow(0.5, n);
    mean += n * std::pow(0.5, n);
  }
  mean /= norm;
  struct Case {
    const char* name;
    std::vector<std::string> options;
    // multilevel tells whether the run's stderr must show "  levels="; the default solver counts
    // as multilevel here.
    bool multilevel;
  } cases[] = {
      {"default", {"-reward", r}, true},
      {"two threads", {"-threads", "2", "-reward", r}, true},
      {"sweeps", {"-solver", "sor", "-reward", r}, false},
      {"named", {"-solver", "multilevel", "-threads", "1", "-reward", r}, true},
  };
  std::string first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {q, dir.file(std::string(c.name) + ".txt")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto run = RunProgram("Calmora", args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("  levels=") != std::string::npos, c.multilevel) << run.err;
    std::string text = ReadFile(args[1]);
    std::vector<std::string> lines = SplitLines(text);
    // Eleven state lines plus one reward-rate line.
    ASSERT_EQ(lines.size(), 12u);
    for (int n = 0; n <= 10; ++n) {
      std::string prefix = "[" + std::to_string(n) + "] = ";
      ASSERT_EQ(lines[n].rfind(prefix, 0), 0u) << lines[n];
      // The tolerance is scaled by 0.5^n, not by the normalized probability.
      EXPECT_NEAR(std::stod(lines[n].substr(prefix.size())), std::pow(0.5, n) / norm, 1e-8 * std::pow(0.5, n));
    }
    ASSERT_EQ(lines[11].rfind("reward rate = ", 0), 0u) << lines[11];
    // substr(14) skips "reward rate = ".
    EXPECT_NEAR(std::stod(lines[11].substr(14)), mean, 1e-8 * mean);
    ASSERT_EQ(run.out.rfind("Long-run reward rate: ", 0), 0u) << run.out;
    // The rate is also printed to stdout; substr(22) skips "Long-run reward rate: ".
    EXPECT_NEAR(std::stod(run.out.substr(22)), mean, 1e-8 * mean);
    // Multilevel results must match byte for byte across thread counts, while sor is only checked
    // against the numbers.
    if (c.multilevel && first.empty()) first = text;
    if (c.multilevel) {
      EXPECT_EQ(text, first) << "one result for every thread count";
    }
  }
  auto csv = RunProgram("Calmora", {q, dir.file("pi.csv"), "-csv", "-precision", "17", "-reward", r});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::vector<std::string> rows = SplitLines(ReadFile(dir.file("pi.csv")));
  // CSV has a header, 11 state rows and a reward row.
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows[0], "state,name,p");
  // The reward row has an empty state field, and substr(13) skips ",reward rate,".
  ASSERT_EQ(rows[12].rfind(",reward rate,", 0), 0u) << rows[12];
  EXPECT_NEAR(std::stod(rows[12].substr(13)), mean, 1e-8 * mean);
}

// A chain of more states than the threads format at once (two M/M/1/K
// queues in tandem): every thread count writes the same bytes, each line as
// one printf of it would be, and π has the product form.
TEST(CalmoraProgram, LongResultSameForEveryThreadCount) {
  ScratchDir dir;
  // 80 × 80 = 6400 states.
  const int K = 79;
  const std::string q = dir.write("q.mdl", "Const\nK = 79;\nState\na : 0 To K;\nb : 0 To K;\nMatrix\n"
                                           "a < K : [a, b] -> [a+1, b] = 1;\n"
                                           "a > 0 & b < K : [a, b] -> [a-1, b+1] = 1.5;\n"
                                           "b > 0 : [a, b] -> [a, b-1] = 2;\n");
  for (bool csv : {false, true}) {
    SCOPED_TRACE(csv ? "csv" : "own format");
    std::string first;
    for (const char* threads : {"1", "2", "3"}) {
      // CSV output is checked with 1 and 3 threads only.
      if (csv && threads[0] == '2') continue;
      std::vector<std::string> args = {q, dir.file("pi.txt"), "-threads", threads};
      if (csv) args.insert(args.end(), {"-csv", "-precision", "17"});
      auto run = RunProgram("Calmora", args);
      ASSERT_EQ(run.status, 0) << run.err;
      const std::string text = ReadFile(dir.file("pi.txt"));
      if (first.empty()) first = text;
      EXPECT_EQ(text, first) << "-threads " << threads;
    }
    std::vector<std::string> lines = SplitLines(first);
    ASSERT_EQ(lines.size(), static_cast<size_t>((K + 1) * (K + 1) + (csv ? 1 : 0)));
    // states on both sides of the windows' bounds, and the last one
    for (int s : {0, 1, 2047, 2048, 4095, 4096, 6143, 6144, 6399}) {
      // State s maps to a = s / 80 and b = s % 80, e.g. 2048 → a = 25, b = 48, name "25 48".
      const int a = s / (K + 1), b = s % (K + 1);
      const std::string name = std::to_string(a) + " " + std::to_string(b);
      const std::string& line = lines[s + (csv ? 1 : 0)];
      const std::string prefix = csv ? std::to_string(s) + "," + name + "," : "[" + name + "] = ";
      ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
      const double p = std::stod(line.substr(prefix.size()));
      char again[64];
      // The parsed value is formatted again and compared as text, so each line must equal what one
      // printf would produce.
      std::snprintf(again, sizeof again, csv ? "%.17lg" : "%18.15lg", p);
      EXPECT_EQ(line.substr(prefix.size()), again) << s;
      // Product form with factors (1/3)(2/3)^a for the first queue, using 1/1.5, and 0.5·0.5^b for
      // the second, using 1/2. Values of 1e-10 or less are not compared.
      const double want = (1.0 / 3.0) * std::pow(2.0 / 3.0, a) * 0.5 * std::pow(0.5, b);
      if (want > 1e-10) {
        EXPECT_NEAR(p, want, 1e-8 * want) << s;
      }
    }
  }
}

TEST(CalmoraProgram, BadSolverThreadsRewardAndTailOptions) {
  ScratchDir dir;
  const std::string q = dir.write("q.mdl", kTwoStateQ);
  // A three-state reward against the two-state generator.
  const std::string other = dir.write("r3.mdl", "State\nx : 0 To 2;\nVector\n[x] = x;\n");
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {"unknown solver", {"-solver", "gmres"}, "Invalid solver: 'gmres' (multilevel or sor)!"},
      {"no threads", {"-threads", "0"}, "Bad number of threads in option '-threads': '0'"},
      {"threads not a number", {"-threads", "2x"}, "Bad number of threads in option '-threads': '2x'"},
      {"threads without a count", {"-threads"}, "Missing the argument of option '-threads'!"},
      {"reward without file", {"-reward"}, "Missing the reward description of option '-reward'!"},
      {"reward missing", {"-reward", dir.file("none.mdl")}, "Reward description cannot be loaded"},
      {"reward of other states", {"-reward", other}, "differ from those of the generator"},
      {"tail of 0", {"-tail", "0"}, "Invalid tail probability: '0' (a number from 1e-300 to 1)!"},
      {"tail below the normal range", {"-tail", "1e-310"}, "Invalid tail probability: '1e-310'"},
      {"tail without a value", {"-tail"}, "Invalid tail probability: ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = dir.write("pi.txt", "old\n");
    std::vector<std::string> args = {q, out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    auto run = RunProgram("Calmora", args);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // None of these option errors touches the existing result file.
    EXPECT_EQ(ReadFile(out), "old\n");
  }
}

// The shipped tandem queue (10^4 states) from a start spread over all states:
// every thread count, and the default, writes the same file, for the mean
// alone and for more moments, in both modes; a bad count is refused.
TEST(ZenthorProgram, EveryThreadCountWritesTheSameFile) {
  ScratchDir dir;
  auto copy = [&](const char* name) { return dir.write(name, ReadFile(mrs::test::ExamplePath(name))); };
  const std::string q = copy("tandem_Q.mdl"), r = copy("tandem_R.mdl");
  // c = 99 gives 100 × 100 states. Every weight 1 + n1 + 2·n2 is positive, so the start covers all
  // states.
  const std::string p0 = dir.write("tandem_P0.mdl",
                                   "Const\nc = 99;\nState\nn1 : 0 To c;\nn2 : 0 To c;\n"
                                   "Vector\n[n1, n2] = 1 + n1 + 2 * n2;\n");
  // Completion time needs a positive reward in every state.
  const std::string work = dir.write("tandem_work.mdl",
                                     "Const\nc = 99;\nState\nn1 : 0 To c;\nn2 : 0 To c;\n"
                                     "Vector\n[n1, n2] = 1 + n1 + n2;\n");
  for (const char* mode : {"AR", "CT"})
    for (const char* M : {"2", "4"}) {
      SCOPED_TRACE(std::string(mode) + " M=" + M);
      std::string first;
      // The empty entry runs without -threads, so the default joins the comparison.
      for (const char* threads : {"1", "2", "3", "8", ""}) {
        const std::string& reward = std::string(mode) == "CT" ? work : r;
        std::vector<std::string> args = {q, reward, p0, dir.file("z.txt"), M, mode, "NORMAL", "1", "20", "3"};
        // The option is inserted between R and P0, so options are also accepted amid the
        // positional arguments.
        if (*threads) args.insert(args.begin() + 2, {"-threads", threads});
        auto run = RunProgram("Zenthor", args, dir.path());
        ASSERT_EQ(0, run.status) << run.err;
        const std::string text = ReadFile(dir.file("z.txt"));
        if (first.empty()) first = text;
        EXPECT_EQ(first, text) << "-threads " << threads;
      }
    }
  for (const auto& [value, message] : std::vector<std::pair<std::string, std::string>>{
           {"0", "Bad number of threads in option '-threads': '0' (a whole number from 1 to 1024 is expected)!\n"},
           {"two", "Bad number of threads in option '-threads': 'two' (a whole number from 1 to 1024 is expected)!\n"}}) {
    auto run = RunProgram("Zenthor", {q, r, dir.file("bad.txt"), "2", "AR", "NORMAL", "1", "2", "2", "-threads", value});
    EXPECT_EQ(1, run.status);
    // The whole of stderr is compared, so no other output may appear.
    EXPECT_EQ(message, run.err);
  }
  auto missing = RunProgram("Zenthor", {q, r, dir.file("bad.txt"), "2", "AR", "NORMAL", "1", "2", "2", "-threads"});
  EXPECT_EQ(1, missing.status);
  // A trailing -threads without a value is reported on its own.
  EXPECT_EQ("Missing the argument of option '-threads'!\n", missing.err);
}

}  // namespace
