// -prism BASE in every program that reads raw model files: the same results
// as the same model in the raw format, moments of a generated birth–death
// model against closed forms, and bad files refused by every program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using namespace mrs::test;

// The shipped repair model (examples/moments_repair.rrm) as PRISM exports it:
// x working machines, start in state 2, two reward structures of which the
// second is the repair model's.
struct RepairPrism {
  ScratchDir dir;
  std::string base = dir.file("repair");
  RepairPrism() {
    dir.write("repair.tra",
              "# Transitions (CTMC)\n3 4\n0 1 2\n1 0 0.5\n# from state 1\n1 2 2\n2 1 1\n");
    dir.write("repair1.srew", "# Reward structure \"time\"\n# State rewards\n3 3\n0 1\n1 1\n2 1\n");
    dir.write("repair2.srew", "# Reward structure \"work\"\n# State rewards\n3 2\n1 3\n2 6\n");
    dir.write("repair.lab", "0=\"init\" 1=\"deadlock\" 2=\"full\"\n2: 0 2\n");
    dir.write("repair.sta", "(x,busy)\n0:(0,true)\n1:(1,true)\n2:(2,false)\n");
  }
};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PrismPrograms, SameResultsAsTheRawFile) {
  RepairPrism f;
  const std::string raw = ExamplePath("moments_repair.rrm");
  struct Case {
    const char* program;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"varlox", {"-time", "from=0", "to=2", "steps=3"}},
      {"tarvik", {"-time", "from=0", "to=2", "steps=3"}},
      {"quenta", {"-time", "from=0", "to=2", "steps=3"}},
      {"brevan", {"-time", "from=0", "to=2", "steps=3"}},
      {"kestrum", {"-time", "2", "-reward", "from=0", "to=20", "steps=5"}},
      {"mirelt", {"-time", "2", "-reward", "from=0", "to=20", "steps=5"}},
  };
  for (const Case& c : cases) {
    const std::string a = f.dir.file("a.txt"), b = f.dir.file("b.txt");
    auto r1 = RunProgram(c.program, With({"-prism", f.base, "-srew", f.dir.file("repair2.srew"),
                                          "-o", a}, c.options));
    auto r2 = RunProgram(c.program, With({"-raw", raw, "-o", b}, c.options));
    ASSERT_EQ(r1.status, 0) << c.program << r1.out << r1.err;
    ASSERT_EQ(r2.status, 0) << c.program;
    EXPECT_EQ(ReadFile(a), ReadFile(b)) << c.program;
    EXPECT_EQ(SplitLines(ReadFile(a)).size(), c.program[0] == 'k' || c.program[0] == 'm' ? 5u : 3u);
  }
}

// The README's example: the shipped PRISM files are the shipped raw model.
TEST(PrismPrograms, ShippedExampleIsTheRepairModel) {
  const std::string base = ExamplePath("prism_repair");
  auto a = RunProgram("brevan", {"-prism", base, "-srew", base + "2.srew", "-time", "2"});
  auto b = RunProgram("brevan", {"-raw", ExamplePath("moments_repair.rrm"), "-time", "2"});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, b.out);
}

TEST(PrismPrograms, FirstRewardStructureWithNotice) {
  RepairPrism f;
  auto r = RunProgram("quenta", {"-prism", f.base, "-numofmoms", "1", "-time", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("the first, " + f.base + "1.srew, is used"), std::string::npos) << r.out;
  // Reward 1 everywhere: the accumulated reward is the time.
  EXPECT_NE(r.out.find("2\t1\t2\t"), std::string::npos) << r.out;
}

// The M/M/infinity queue from empty, cut far beyond its reach: N(s) is
// Poisson with mean ρ(1 − e^{−μs}), Cov(N(s), N(u)) = E N(s)·e^{−μ(u−s)}, so
// Y(t) = ∫N has mean ρ(t − (1 − e^{−μt})/μ) and variance
// 2(ρ/μ)(t(1 + e^{−μt}) − 2(1 − e^{−μt})/μ).
TEST(PrismPrograms, GeneratedBirthDeathModelMatchesClosedForm) {
  ScratchDir dir;
  const double lambda = 2, mu = 0.5, rho = lambda / mu;
  const std::string base = dir.file("bd");
  const std::string script = std::string("sh ") + MRS_PRISM_SCRIPT + " " + base + " 2 0.5 40";
  ASSERT_EQ(std::system(script.c_str()), 0);
  for (const char* program : {"brevan", "quenta", "varlox"}) {
    auto r = RunProgram(program, {"-prism", base, "-numofmoms", "2", "-time", "from=1", "to=3",
                                  "steps=2", "-o", dir.file("out.txt")});
    ASSERT_EQ(r.status, 0) << program << r.out << r.err;
    auto lines = SplitLines(ReadFile(dir.file("out.txt")));
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) {
      std::istringstream in(line);
      double t, m0, m1, m2;
      in >> t >> m0 >> m1 >> m2;
      const double e = std::exp(-mu * t);
      const double mean = rho * (t - (1 - e) / mu);
      const double var = 2 * (rho / mu) * (t * (1 + e) - 2 * (1 - e) / mu);
      EXPECT_NEAR(m0, 1.0, 1e-9) << program;
      EXPECT_NEAR(m1, mean, 1e-5 * mean) << program << " t=" << t;  // 6 digits printed
      EXPECT_NEAR(m2 - m1 * m1, var, 1e-4 * var) << program << " t=" << t;
    }
  }
}

TEST(PrismPrograms, TovratWritesTheSameModel) {
  RepairPrism f;
  const std::string rrm = f.dir.file("repair.rrm");
  auto t = RunProgram("tovrat", {"-prism", f.base, "-srew", f.dir.file("repair2.srew"), "-o", rrm});
  ASSERT_EQ(t.status, 0) << t.out << t.err;
  auto a = RunProgram("brevan", {"-raw", rrm, "-time", "1.5"});
  auto b = RunProgram("brevan", {"-raw", ExamplePath("moments_repair.rrm"), "-time", "1.5"});
  EXPECT_EQ(a.out, b.out);
}

TEST(PrismPrograms, PlotwenNamesStatesByTheirValues) {
  RepairPrism f;
  const std::string dot = f.dir.file("g.dot");
  RunProgram("plotwen", {"-prism", f.base, "-o", f.dir.file("g.gif"), "-t", dot});
  const std::string text = ReadFile(dot);
  EXPECT_NE(text.find("\t\"2 false\" -> \"1 true\" [label = \"1\"];\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\t\"1 true\" -> \"0 true\" [label = \"0.5\"];\n"), std::string::npos);
}

// A broken transition file: the message names the file and line, status 1,
// and no result file appears.
TEST(PrismPrograms, BadFileRefusedByEveryProgram) {
  ScratchDir dir;
  dir.write("bad.tra", "# Transitions (CTMC)\n2 2\n0 1 1\n1 0 -3\n");
  const std::string base = dir.file("bad"), out = dir.file("out.txt");
  const std::string message = base + ".tra, line 4: negative rate '-3' of a transition 1 -> 0";
  for (const char* program :
       {"varlox", "tarvik", "quenta", "brevan", "kestrum", "mirelt", "tovrat", "plotwen"}) {
    std::vector<std::string> args = {"-prism", base, "-o", out};
    // plotwen's picture must have a picture's suffix.
    const std::string picture = dir.file("out.gif");
    if (std::string(program) == "plotwen") args = {"-prism", base, "-o", picture, "-t", dir.file("g.dot")};
    auto r = RunProgram(program, args);
    EXPECT_EQ(r.status, 1) << program;
    EXPECT_NE(r.err.find(message), std::string::npos) << program << ": " << r.err;
    EXPECT_FALSE(FileExists(out)) << program;
    EXPECT_FALSE(FileExists(picture)) << program;
  }
  auto r = RunProgram("brevan", {"-raw", ExamplePath("moments_repair.rrm"), "-srew", "x.srew"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Option '-srew' needs '-prism <base>'!\n");
}

}  // namespace
