// The kestrum and mirelt programs: command line, messages, output format and
// values against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "cvec.h"
#include "distchoice.h"
#include "testsupport.h"

namespace {

using namespace mrs::test;

const char* const kPrograms[] = {"kestrum", "mirelt"};

// Reward 1 in state 0, which is left at rate 0.5 for the absorbing state 1
// (reward 0, never left): Pr(reward in [0, t] <= b) = 1 - e^(-0.5 b) for b < t.
const char* const kTwoState =
    "matrix Q\n\t0 -> 1 : 0.5\nend\nvector R\n\t0 : 1\nend\nvector P0\n\t0 : 1\nend\n";

std::string Fmt(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string Line(double level, double p) { return Fmt(level) + "\t" + Fmt(p); }

double TwoState(double b) { return b < 0 ? 0 : 1 - std::exp(-0.5 * b); }

TEST(DistProgramTest, UsageWithoutArguments) {
  for (const char* program : kPrograms) {
    auto r = RunProgram(program, {});
    EXPECT_EQ(r.status, 1);
    auto lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 26u) << program;
    EXPECT_EQ(lines[0], "Usage:");
    EXPECT_EQ(lines[2], std::string("  ") + program + " -raw <inputfile> -o <outfile> [options]");
    EXPECT_EQ(lines[4], std::string("  ") + program +
                            " -formalizm Q=<q matr. file> R=<R vect. file> P0=... -o <outfile> [options]");
    EXPECT_EQ(lines[6], std::string("  ") + program + " -prism <base> [-srew <file>] -o <outfile> [options]");
    EXPECT_EQ(lines[10], "     P0: start in state 0");
    EXPECT_EQ(lines[15],
              "  -reward from=<rfrom> to=<rto> steps=<#steps>: Compute distribution in these points.");
    EXPECT_EQ(lines[23], "  -threads <N>: Threads of the computation. Default: one per core");
  }
}

TEST(DistProgramTest, GridsTimeAndNormalization) {
  ScratchDir dir;
  std::string model = dir.write("two.rrm", kTwoState);
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{}, {Line(1, 1)}},  // default: time 1, level 1, the largest reward rate
      {{"-time", "4", "-reward", "from=0", "to=2", "steps=5"},
       {Line(0, 0), Line(0.5, TwoState(0.5)), Line(1, TwoState(1)), Line(1.5, TwoState(1.5)),
        Line(2, TwoState(2))}},
      {{"-time", "4", "-reward", "from=3", "to=9", "steps=1"}, {Line(3, TwoState(3))}},
      // Absolute level 1 at time 2: the kernel sees 0.5 per unit of time.
      {{"-time", "2", "-reward", "1"}, {Line(1, TwoState(1))}},
      // Normalized level 0.25 at time 2 is the absolute level 0.5.
      {{"-time", "2", "-normalized", "-reward", "0.25"}, {Line(0.25, TwoState(0.5))}},
      {{"-time", "2", "-normalized", "-reward", "1"}, {Line(1, 1)}},
      {{"-time", "3", "-reward", "-1"}, {Line(-1, 0)}},
      {{"-time", "3", "-reward", "3"}, {Line(3, 1)}},
      {{"-time", "3", "-reward", "7.5"}, {Line(7.5, 1)}},
      // A later -reward replaces the earlier grid.
      {{"-reward", "from=0", "to=1", "steps=3", "-time", "5", "-reward", "2"}, {Line(2, TwoState(2))}},
  };
  for (const char* program : kPrograms) {
    for (const Case& c : cases) {
      std::vector<std::string> args = {"-raw", model};
      args.insert(args.end(), c.options.begin(), c.options.end());
      auto r = RunProgram(program, args);
      std::string what = std::string(program) + " " + (c.options.empty() ? "" : c.options[0]) + " " +
                         std::to_string(c.options.size());
      EXPECT_EQ(r.status, 0) << what << r.out;
      EXPECT_EQ(SplitLines(r.out), c.lines) << what;
      EXPECT_NE(r.err.find("Starting Markov reward model analysis...\n"), std::string::npos) << what;
      EXPECT_NE(r.err.find("  point " + std::to_string(c.lines.size()) + " ready (p="), std::string::npos)
          << what;
    }
  }
}

TEST(DistProgramTest, CommandLineErrors) {
  ScratchDir dir;
  std::string model = dir.write("two.rrm", kTwoState);
  std::string qonly = dir.write("q.mdl", "State\nx : 0 To 1;\nMatrix\nx < 1 : [x] -> [x+1] = 2;\n");
  std::string rdesc = dir.write("r.mdl", "State\nx : 0 To 1;\nVector\n[x] = 1;\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;  // the last line of standard output
  };
  const Case cases[] = {
      {{"-raw", model, "-x"}, 1, "Unknown option: '-x'!"},
      {{"-raw", model, "-o"}, 1, "Missing output file name!"},
      {{"-raw", model, "-time"}, 1, "Missing the argument of option '-time'!"},
      {{"-raw", model, "-reward"}, 1, "Missing the argument(s) of option '-reward'!"},
      {{"-raw", model, "-reward", "from=0"}, 1, "Bad syntax in option '-reward' ('to' missing)!"},
      {{"-raw", model, "-reward", "from=0", "steps=3"}, 1, "Bad syntax in option '-reward' ('to' missing)!"},
      {{"-raw", model, "-reward", "from=0", "to=1"}, 1, "Bad syntax in option '-reward' ('steps' missing)!"},
      {{"-raw", model, "-reward", "from=0", "to=1", "x=3"}, 1,
       "Bad syntax in option '-reward' ('steps' missing)!"},
      {{"-raw"}, 1, "Missing the name of the raw file!"},
      {{"-formalizm"}, 1, "Missing the names of the matrix/vector definition files!"},
      {{"-raw", model, "-reward", "from=0", "to=1", "steps=0"}, 1,
       "Bad syntax in option '-reward' (#steps must be at least 1)!"},
      {{"-raw", model, "-time", "0"}, 1, "The reward accumulation time must be positive!"},
      {{"-raw", model, "-time", "-2"}, 1, "The reward accumulation time must be positive!"},
      {{"-time", "2"}, 1, "Missing model input: give '-raw <file>' or '-formalizm Q=<file>'!"},
      {{"-formalizm", "-time", "2"}, 1, "Missing model input: give '-raw <file>' or '-formalizm Q=<file>'!"},
      {{"-raw", dir.write("empty.rrm", "matrix Q\nend\n")}, 1, "The generator matrix Q has no states!"},
      {{"-formalizm", "R=" + rdesc, "Q=" + qonly}, 1,
       "The generator must be given before the vectors: 'Q=' must precede 'R='!"},
      {{"-formalizm", "P0=" + rdesc}, 1,
       "The generator must be given before the vectors: 'Q=' must precede 'P0='!"},
      {{"-raw", model, "-o", dir.file("no/such/dir/out.txt")}, 1,
       "Can not open output file '" + dir.file("no/such/dir/out.txt") + "'!"},
  };
  for (const char* program : kPrograms) {
    for (const Case& c : cases) {
      auto r = RunProgram(program, c.args);
      auto lines = SplitLines(r.out);
      EXPECT_EQ(r.status, c.status) << program << " " << c.message;
      ASSERT_FALSE(lines.empty()) << program << " " << c.message;
      EXPECT_EQ(lines.back().rfind(c.message, 0), 0u) << program << ": " << lines.back();
    }
  }
}

TEST(DistProgramTest, ModelInputDefaultsAndChecks) {
  ScratchDir dir;
  // Q only: rewards default to ones, so the reward is exactly t.
  std::string q = dir.write("q.mdl", "State\nx : 0 To 1;\nMatrix\nx < 1 : [x] -> [x+1] = 2;\n");
  // The vector section R is read while Q has two states; a later section
  // extends Q to three, so R is one element short.
  std::string shortR = dir.write("short.rrm",
                                 "matrix Q\n0 1 1\nend\nvector R\n0 1\nend\nmatrix Q\n1 2 1\nend\n"
                                 "vector P0\n0 1\nend\n");
  // A raw file cannot hold a negative number (the minus splits tokens).
  std::string negR = dir.write("neg.mdl", "State\nx : 0 To 1;\nVector\n[x] = x - 1;\n");
  std::string p0 = dir.write("p0.mdl", "State\nx : 0 To 1;\nVector\nx == 0 : [x] = 1;\n");
  std::string noVectors = dir.write("bare.rrm", "matrix Q\n0 -> 1 : 0.5\nend\n");
  const std::string notice = "Steady state solver not yet implemented, starting from state 0 instead.";
  for (const char* program : kPrograms) {
    auto r = RunProgram(program, {"-formalizm", "Q=" + q, "-time", "2", "-reward", "from=1", "to=3",
                                  "steps=3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(SplitLines(r.out), (std::vector<std::string>{notice, Line(1, 0), Line(2, 1), Line(3, 1)}))
        << program;

    // A raw file without R and P0 gets the same defaults.
    r = RunProgram(program, {"-raw", noVectors, "-reward", "0.5", "-time", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(SplitLines(r.out), (std::vector<std::string>{notice, Line(0.5, 0)})) << program;

    r = RunProgram(program, {"-raw", shortR});
    EXPECT_EQ(r.status, 1) << program;
    EXPECT_EQ(SplitLines(r.out).back(), "Vector R has 2 elements, but the model has 3 states!");

    std::string out = dir.file(std::string(program) + "_neg.txt");
    r = RunProgram(program, {"-formalizm", "Q=" + q, "R=" + negR, "P0=" + p0, "-o", out});
    EXPECT_EQ(r.status, 255) << program;  // exit status -1
    EXPECT_EQ(r.out, "\ncvec::sortuniq Negative reward!\n");
    EXPECT_FALSE(mrs::test::FileExists(out)) << "nothing may reach the result file";
  }
}

TEST(DistProgramTest, PrintAndStop) {
  ScratchDir dir;
  std::string model = dir.write("two.rrm", kTwoState);
  for (const char* program : kPrograms) {
    auto r = RunProgram(program, {"-raw", model, "-v", "-t", "-o", dir.file("never.txt")});
    EXPECT_EQ(r.status, 0);
    // The generator as loaded, its non-zeros only: the absorbing state 1 has none.
    EXPECT_EQ(r.out,
              "Matrix Q:\n"
              "\n(0, 0) -0.500000000000\n(0, 1) 0.500000000000"
              "--------------------------\nVector R:\n"
              "\n(0) 1.000000e+00\n(1) 0.000000e+00"
              "--------------------------\nVector P0:\n"
              "\n(0) 1.000000e+00\n(1) 0.000000e+00\n");
    EXPECT_EQ(r.err.find("Starting"), std::string::npos);
    EXPECT_FALSE(mrs::test::FileExists(dir.file("never.txt")));
  }
}

// The ring of EvaluationIsChosenPerLevel: simulated Pr(reward in [0, t] <= level)
// for each level, with the standard error, from one set of paths.
std::vector<std::pair<double, double>> SimulateRing(double t, const std::vector<double>& levels,
                                                    int paths, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<int> hits(levels.size(), 0);
  for (int k = 0; k < paths; k++) {
    int s = 0;
    double now = 0, reward = 0;
    for (;;) {
      double stay = -std::log(1.0 - u(rng)) / 2;  // rate 1 to each side
      if (now + stay >= t) {
        reward += s * (t - now);
        break;
      }
      reward += s * stay;
      now += stay;
      s = u(rng) < 0.5 ? (s + 1) % 5 : (s + 4) % 5;
    }
    for (size_t i = 0; i < levels.size(); i++) hits[i] += reward <= levels[i];
  }
  std::vector<std::pair<double, double>> out;
  for (int h : hits) {
    double p = static_cast<double>(h) / paths;
    out.push_back({p, std::sqrt(p * (1 - p) / paths)});
  }
  return out;
}

TEST(DistProgramTest, EvaluationIsChosenPerLevel) {
  // A ring of five states with reward rates 0 … 4 (reward = index) and q = 2.
  // The programs' recursions cancel terms that grow with q·t and with the
  // level's distance from the smallest rate; such levels come from the stable
  // recursion, announced by one notice per run. Every printed value must
  // match a simulation, and every level must be reported once.
  ScratchDir dir;
  std::string ring = "matrix Q\n";
  for (int i = 0; i < 5; i++)
    ring += std::to_string(i) + " " + std::to_string((i + 1) % 5) + " 1\n" + std::to_string(i) + " " +
            std::to_string((i + 4) % 5) + " 1\n";
  ring += "end\nvector R\n1 1\n2 2\n3 3\n4 4\nend\nvector P0\n0 1\nend\n";
  std::string model = dir.write("ring.rrm", ring);
  struct Case {
    const char* program;
    double t, from, to;  // three levels from … to
    int stable;          // how many of them the stable recursion gives
  };
  const Case cases[] = {{"kestrum", 25, 37.5, 62.5, 3}, {"mirelt", 25, 37.5, 62.5, 3},
                        {"mirelt", 50, 90, 110, 3},     {"kestrum", 0.5, 0.05, 0.75, 0},
                        {"mirelt", 0.5, 0.05, 0.75, 0}, {"kestrum", 2, 0.2, 5, 2}};
  for (const Case& c : cases) {
    std::vector<double> levels = {c.from, (c.from + c.to) / 2, c.to};
    auto r = RunProgram(c.program, {"-raw", model, "-time", Fmt(c.t), "-reward", "from=" + Fmt(c.from),
                                    "to=" + Fmt(c.to), "steps=3"});
    std::string what = std::string(c.program) + " t " + Fmt(c.t);
    EXPECT_EQ(r.status, 0) << what;
    std::string notice = std::string("Notice: the ") + c.program + " recursion could lose accuracy at q*t = " +
                         Fmt(2 * c.t) + " for " + std::to_string(c.stable) +
                         " of 3 levels; their values come from the stable recursion.\n";
    size_t at = r.err.find(notice);
    EXPECT_EQ(at != std::string::npos, c.stable > 0) << what << "\n" << r.err;
    if (c.stable == 0) {
      EXPECT_EQ(r.err.find("Notice"), std::string::npos) << what;
    }
    if (at != std::string::npos) {
      EXPECT_EQ(r.err.find("Notice", at + 1), std::string::npos) << "one notice";
    }
    for (int i = 1; i <= 3; i++) {
      std::string point = "  point " + std::to_string(i) + " ready (p=";
      size_t p = r.err.find(point);
      EXPECT_NE(p, std::string::npos) << what << "\n" << r.err;
      EXPECT_EQ(r.err.find(point, p + 1), std::string::npos) << what << " point " << i;
    }
    auto lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << what;
    auto sim = SimulateRing(c.t, levels, 20000, 77);
    for (size_t i = 0; i < 3; i++) {
      double p = std::atof(lines[i].substr(lines[i].find('\t') + 1).c_str());
      EXPECT_NEAR(p, sim[i].first, 4 * sim[i].second + 1e-4) << what << " level " << levels[i];
    }
  }
}

// Levels at t times the largest or the smallest rate, typed in decimal, and a
// chain that never jumps: the values follow from the atoms alone.
TEST(DistProgramTest, LevelsAtTheRatesCountTheirAtoms) {
  ScratchDir dir;
  const std::string chain = "matrix Q\n0 1 2\n1 0 1\nend\nvector R\n0 3\n1 1\nend\nvector P0\n";
  std::string from0 = dir.write("atom0.rrm", chain + "0 1\nend\n");
  std::string from1 = dir.write("atom1.rrm", chain + "1 1\nend\n");
  std::string frozen = dir.write(
      "frozen.rrm", "matrix Q\n0 1 0\nend\nvector R\n0 2\n1 1\nend\nvector P0\n0 0.4\n1 0.6\nend\n");
  struct Case {
    std::string model;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> grid = {"-time", "1.1", "-reward", "from=0", "to=3.3", "steps=4"};
  // B(1.1) <= 3 * 1.1 always; from state 1 (rate 1, left at rate 1) B(1.1) <=
  // 1.1 exactly when the chain stays there: e^(-1.1).
  const Case cases[] = {
      {from0, grid, {"0\t0", "1.1\t0", "", "3.3\t1"}},
      {from1, grid, {"0\t0", "1.1\t" + Fmt(std::exp(-1.1)), "", "3.3\t1"}},
      {frozen, {"-reward", "1"}, {"1\t0.6"}},
      {frozen, {"-time", "0.3", "-reward", "from=0.3", "to=0.6", "steps=2"}, {"0.3\t0.6", "0.6\t1"}},
  };
  for (const char* program : kPrograms) {
    for (const Case& c : cases) {
      std::vector<std::string> args = {"-raw", c.model};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto r = RunProgram(program, args);
      EXPECT_EQ(r.status, 0) << program << " " << c.model;
      auto lines = SplitLines(r.out);
      ASSERT_EQ(lines.size(), c.lines.size()) << program << " " << c.model;
      for (size_t i = 0; i < lines.size(); i++) {
        if (!c.lines[i].empty()) {
          EXPECT_EQ(lines[i], c.lines[i]) << program << " " << c.model;
        }
      }
    }
  }
}

// q·t beyond any truncation point, or beyond the machine's memory, is
// refused before any work.
TEST(DistProgramTest, TooManyUniformizationStepsAreRefused) {
  ScratchDir dir;
  std::string model = dir.write("fast.rrm", "matrix Q\n0 1 1e300\nend\nvector R\n0 1\nend\nvector P0\n0 1\nend\n");
  for (const char* program : kPrograms) {
    for (const char* t : {"1", "1e10"}) {
      auto r = RunProgram(program, {"-raw", model, "-time", t, "-o", dir.file("never.txt")});
      EXPECT_EQ(r.status, 1) << program;
      EXPECT_NE(r.out.find("The number of uniformization steps for q*t = "), std::string::npos) << r.out;
      EXPECT_FALSE(mrs::test::FileExists(dir.file("never.txt")));
    }
  }
  // q·t = 1e8 on 1000 states: terabytes of coefficients, refused at once.
  std::string chain = "matrix Q\n";
  for (int i = 0; i + 1 < 1000; i++) chain += std::to_string(i) + " " + std::to_string(i + 1) + " 1e8\n";
  std::string large = dir.write("large.rrm", chain + "end\nvector R\n0 1\nend\nvector P0\n0 1\nend\n");
  for (const char* program : kPrograms) {
    auto r = RunProgram(program, {"-raw", large, "-reward", "0.5", "-o", dir.file("never.txt")});
    EXPECT_EQ(r.status, 1) << program;
    EXPECT_NE(r.out.find("Not enough memory for 1000 states at q*t = 1e+08: the coefficients take "),
              std::string::npos) << r.out;
    EXPECT_FALSE(mrs::test::FileExists(dir.file("never.txt")));
  }
}

// Reward 1 until an exponential(1) jump to an absorbing state of reward 0:
// Pr(reward <= b) = 1 - e^(-b) for b < t, at level b = t / 2 on both sides
// of the q·t where the program stops running its own recursion.
TEST(DistProgramTest, ChoiceOfEvaluationAtItsBoundary) {
  ScratchDir dir;
  std::string model = dir.write("absorb.rrm", "matrix Q\n0 1 1\nend\nvector R\n0 1\nend\nvector P0\n0 1\nend\n");
  struct Prog {
    const char* name;
    distgrowth growth;
  };
  cvec classes(2);
  classes[0] = 1;
  for (Prog p : {Prog{"kestrum", kestrumgrowth}, Prog{"mirelt", mireltgrowth}}) {
    double a = 0, b = 1e4;  // q = 1: the boundary t for y = 0.5
    for (int it = 0; it < 100; it++) {
      double mid = (a + b) / 2;
      (p.growth(classes, mid, 0.5) > kMaxGrowth ? b : a) = mid;
    }
    // Well inside the boundary the recursion's value is kept; near it its
    // error bound is no longer small against 1 - F, and beyond it the
    // recursion does not run: the stable recursion gives those values.
    for (double t : {0.3 * a, 0.98 * a, 1.02 * a}) {
      auto r = RunProgram(p.name, {"-raw", model, "-time", Fmt(t), "-reward", Fmt(t / 2), "-precision", "12"});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err.find("Notice") != std::string::npos, t > 0.3 * a) << p.name << " t " << t << "\n" << r.err;
      auto lines = SplitLines(r.out);
      ASSERT_EQ(lines.size(), 1u);
      double v = std::atof(lines[0].substr(lines[0].find('\t') + 1).c_str());
      double exact = 1 - std::exp(-std::atof(Fmt(t / 2).c_str()));
      EXPECT_NEAR(v, exact, 1e-10 * (1 - exact)) << p.name << " t " << t;
    }
  }
}

TEST(DistProgramTest, ProgramsAgreeAndInputFormsAgree) {
  ScratchDir dir;
  // The three-state example at t = 2.5: both programs to five digits, written
  // to a file.
  std::vector<double> values[2];
  for (int k = 0; k < 2; k++) {
    std::string out = dir.file(std::string(kPrograms[k]) + ".txt");
    auto r = RunProgram(kPrograms[k], {"-raw", ExamplePath("dist_three_state.rrm"), "-time", "2.5",
                                       "-reward", "from=0", "to=5", "steps=11", "-o", out});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    for (const std::string& line : SplitLines(ReadFile(out)))
      values[k].push_back(std::atof(line.substr(line.find('\t') + 1).c_str()));
    ASSERT_EQ(values[k].size(), 11u);
  }
  for (size_t i = 0; i < 11; i++) EXPECT_NEAR(values[0][i], values[1][i], 1e-5) << i;
  // No reward at all: start in the reward-0 state (0.2) and stay there.
  EXPECT_NEAR(values[0][0], 0.2 * std::exp(-2.5), 1e-6);
  for (size_t i = 1; i < 11; i++) EXPECT_GE(values[0][i], values[0][i - 1]);

  // The multiprocessor from descriptions and from its raw file.
  std::vector<std::string> grid = {"-time", "10", "-reward", "from=0", "to=30", "steps=7"};
  for (const char* program : kPrograms) {
    std::vector<std::string> formal = {"-formalizm", "Q=" + ExamplePath("dist_multiproc_Q.mdl"),
                                       "R=" + ExamplePath("dist_multiproc_R.mdl"),
                                       "P0=" + ExamplePath("dist_multiproc_P0.mdl")};
    std::vector<std::string> raw = {"-raw", ExamplePath("dist_multiproc.rrm")};
    formal.insert(formal.end(), grid.begin(), grid.end());
    raw.insert(raw.end(), grid.begin(), grid.end());
    auto a = RunProgram(program, formal), b = RunProgram(program, raw);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out) << program;
    EXPECT_EQ(SplitLines(a.out).size(), 7u);
  }
}

}  // namespace

namespace {

// Mistakes of a first session: status 1, a message naming the file or the
// option, and neither an input nor an older result lost.
TEST(DistProgramTest, BadInputsLoseNoFileAndAreNamed) {
  ScratchDir dir;
  std::string raw = dir.write("m.rrm", kTwoState);
  std::string q = dir.write("q.mdl", "State\nx : 0 To 1;\n@fail;\nMatrix\n[x] -> [1-x] = 1;\n[x] -> [@fail] = 1;\n");
  std::string rNoFail = dir.write("r.mdl", "State\nx : 0 To 1;\nVector\n[x] = 1;\n");
  std::string qNeg = dir.write("qneg.mdl", "State\nx : 0 To 1;\nMatrix\n[x] -> [1-x] = -1;\n");
  struct Case {
    std::vector<std::string> args;
    std::string message;  // part of standard output or error
  } cases[] = {
      {{"-formalizm", "Q=" + q, "R=" + dir.file("none.mdl")},
       "Cannot load the description '" + dir.file("none.mdl") + "' of vector R!"},
      {{"-formalizm", "Q=" + q, "P0=" + dir.file("none.mdl")},
       "Cannot load the description '" + dir.file("none.mdl") + "' of vector P0!"},
      {{"-formalizm", "Q=" + q, "R=" + rNoFail}, "The states of '" + rNoFail + "' differ from those of the generator"},
      {{"-formalizm", "Q=" + qNeg}, "the rate from state '0' to state '1' is negative (-1)!"},
      {{"-raw", dir.write("inf.rrm", "matrix Q\n0 1 1e999\nend\n")}, "In line 2: rate '1e999' is not a finite number!"},
      {{"-raw", raw, "-time", "inf"}, "Bad time in option '-time': 'inf' is not a finite number!"},
      {{"-raw", raw, "-reward", "1e999"}, "Bad reward level in option '-reward' (not a finite number)!"},
      {{"-raw", raw, "-reward", "from=0", "to=inf", "steps=3"}, "Bad reward level in option '-reward'"},
      // Numbers in options are read whole: no prefix, no fraction for a count.
      {{"-raw", raw, "-time", "abc"}, "Bad time in option '-time': 'abc' is not a finite number!"},
      {{"-raw", raw, "-time", "2x"}, "Bad time in option '-time': '2x' is not a finite number!"},
      {{"-raw", raw, "-reward", "1,5"}, "Bad reward level in option '-reward' (not a finite number)!"},
      {{"-raw", raw, "-reward", "from=0", "to=1", "steps=1e400"},
       "Bad number of steps in option '-reward': 'steps=1e400' (a whole number from 1 to 1000000 is expected)!"},
      {{"-raw", raw, "-reward", "from=0", "to=1", "steps=2.5"},
       "Bad number of steps in option '-reward': 'steps=2.5' (a whole number from 1 to 1000000 is expected)!"},
      {{"-raw", raw, "-o", raw}, "is also an input"},
  };
  for (const char* program : kPrograms) {
    for (const Case& c : cases) {
      std::string out = dir.write("old.txt", "old\n");
      std::vector<std::string> args = c.args;
      if (args[args.size() - 2] != "-o") args.insert(args.end(), {"-o", out});
      auto r = RunProgram(program, args);
      EXPECT_EQ(r.status, 1) << program << " " << c.message;
      EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << program << "\n" << r.out << r.err;
      EXPECT_EQ(ReadFile(out), "old\n");
    }
    EXPECT_EQ(ReadFile(raw), kTwoState);
    auto help = RunProgram(program, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage:\n", 0), 0u);
  }
}

}  // namespace

namespace {

TEST(DistProgramTest, RepeatedTransitionsAreReportedOnce) {
  ScratchDir dir;
  std::string raw = dir.write("m.rrm", "matrix Q\n0 1 0.5\n0 1 0.25\n1 0 1\nend\n");
  for (const char* program : kPrograms) {
    auto r = RunProgram(program, {"-raw", raw});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning: 1 transition(s) given more than once; the last rate replaces the earlier ones "
                         "(first: state '0' to state '1')"),
              std::string::npos)
        << r.err;
  }
}

// A birth–death chain of 10^5 states (up at rate 1, down at 1.5, reward =
// index) started empty: 10^5 classes times 10^5 states would take terabytes
// of coefficients, but the first G jumps reach only a few states and rates.
// Both programs run and match a simulation.
TEST(DistProgramTest, LargeModelStartedInACornerKeepsWhatTheJumpsReach) {
  ScratchDir dir;
  const int N = 100000;
  std::string text = "matrix Q\n";
  for (int i = 0; i < N; i++) {
    if (i + 1 < N) text += std::to_string(i) + " " + std::to_string(i + 1) + " 1\n";
    if (i > 0) text += std::to_string(i) + " " + std::to_string(i - 1) + " 1.5\n";
  }
  text += "end\nvector R\n";
  for (int i = 1; i < N; i++) text += std::to_string(i) + " " + std::to_string(i) + "\n";
  std::string model = dir.write("bd.rrm", text + "end\nvector P0\n0 1\nend\n");
  const double t = 2;  // q·t = 5
  const std::vector<double> levels = {0.5, 1.25, 2};
  std::mt19937_64 rng(91);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int paths = 20000;
  std::vector<int> hits(levels.size(), 0);
  for (int k = 0; k < paths; k++) {
    int s = 0;
    double now = 0, reward = 0;
    for (;;) {
      double out = s > 0 ? 2.5 : 1.0;
      double stay = -std::log(1.0 - u(rng)) / out;
      if (now + stay >= t) {
        reward += s * (t - now);
        break;
      }
      reward += s * stay;
      now += stay;
      s += (s == 0 || u(rng) * out < 1.0) ? 1 : -1;
    }
    for (size_t i = 0; i < levels.size(); i++) hits[i] += reward <= levels[i];
  }
  for (const char* program : kPrograms) {
    auto r = RunProgram(program, {"-raw", model, "-time", Fmt(t), "-reward", "from=0.5", "to=2", "steps=3"});
    ASSERT_EQ(r.status, 0) << program << "\n" << r.out;
    auto lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 3u) << program << "\n" << r.out;
    for (size_t i = 0; i < 3; i++) {
      double p = std::atof(lines[i].substr(lines[i].find('\t') + 1).c_str());
      double sim = static_cast<double>(hits[i]) / paths, se = std::sqrt(sim * (1 - sim) / paths);
      EXPECT_NEAR(p, sim, 4 * se + 1e-4) << program << " level " << levels[i];
    }
  }
}

// Several thousand states started all over the chain, so that the kernels,
// the stable recursion and their sums split into blocks on the threads: the
// files must not depend on the thread count.
TEST(DistProgramTest, EveryThreadCountWritesTheSameFile) {
  ScratchDir dir;
  const int N = 5000;
  std::string text = "matrix Q\n";
  for (int i = 0; i < N; i++) {
    if (i + 1 < N) text += std::to_string(i) + " " + std::to_string(i + 1) + " 1.8\n";
    if (i > 0) text += std::to_string(i) + " " + std::to_string(i - 1) + " " + (i >= 2 ? "2" : "1") + "\n";
  }
  text += "end\nvector R\n1 1\n";
  for (int i = 2; i < N; i++) text += std::to_string(i) + " 2\n";
  text += "end\nvector P0\n";
  for (int i = 0; i < N; i++) text += std::to_string(i) + " " + (i % 7 == 0 ? "3" : "1") + "\n";
  std::string model = dir.write("bd.rrm", text + "end\n");
  for (const char* program : kPrograms) {
    std::string first;
    for (const char* threads : {"1", "2", "3"}) {
      std::string out = dir.file(std::string(program) + threads + ".txt");
      // q·t = 2: the lowest level from the program's own recursion, the others from the stable one.
      auto r = RunProgram(program, {"-raw", model, "-time", "0.52631578947368418", "-normalized", "-reward",
                                    "from=0.1", "to=1.9", "steps=4", "-precision", "17", "-threads", threads,
                                    "-o", out});
      ASSERT_EQ(r.status, 0) << program << " " << threads << "\n" << r.out << r.err;
      std::string written = ReadFile(out);
      ASSERT_EQ(SplitLines(written).size(), 4u) << written;
      if (first.empty()) {
        first = written;
        // Both evaluations take part.
        EXPECT_NE(r.err.find(" of 4 levels; their values come from the stable"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("for 4 of 4 levels"), std::string::npos) << r.err;
      }
      EXPECT_EQ(written, first) << program << " on " << threads << " threads";
    }
  }
}

}  // namespace
