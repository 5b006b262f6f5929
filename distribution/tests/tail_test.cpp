// Both tails of the distribution against an independent series in long
// double, quantiles, and the checks of the initial distribution.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bernsteindist.h"
#include "cvec.h"
#include "dist_models.h"
#include "distmodel.h"
#include "testsupport.h"

namespace {

using namespace mrs::test;

long double poisson(int k, long double mu) {
  if (mu == 0) return k == 0 ? 1.0L : 0.0L;
  return expl(k * logl(mu) - lgammal(k + 1.0L) - mu);
}

// The on/off chain: state 0 (reward 1) is left at rate a, state 1 (reward 0)
// at rate b. The on-time first reaches x at x plus the off periods that
// start before it; the on periods end as a Poisson process of rate a on the
// on-clock, so their number by then is Poisson(a x), and B(t) <= x exactly
// when those off periods (plus the first one, started off) last at least
// t - x: Pr(Gamma(m, b) >= t - x) = Pr(Poisson(b (t - x)) <= m - 1). Every
// term is positive, and F and 1 - F are summed separately.
struct Tails {
  long double F, C;
};
Tails OnOff(long double a, long double b, long double t, long double x, long double pon) {
  if (x < 0) return {0, 1};
  if (x >= t) return {1, 0};
  long double lx = a * x, mu = b * (t - x);
  int nmax = static_cast<int>(lx + 40 + 15 * sqrtl(lx + 1));
  int kmax = static_cast<int>(mu + 40 + 15 * sqrtl(mu + 1)) + nmax;
  Tails r{0, 0};
  for (int start = 0; start < 2; start++) {
    long double p0 = start == 0 ? pon : 1 - pon;
    if (p0 == 0) continue;
    for (int n = 0; n <= nmax; n++) {
      int m = start == 0 ? n : n + 1;
      long double lo = 0, hi = 0;
      for (int k = 0; k < m; k++) lo += poisson(k, mu);
      for (int k = kmax; k >= m; k--) hi += poisson(k, mu);
      long double w = p0 * poisson(n, lx);
      r.F += w * lo;
      r.C += w * hi;
    }
  }
  return r;
}

constexpr double kA = 1.3, kB = 0.7, kT = 30;  // q·t = 39

// Levels from F = 1e-12 to 1 - F = 1e-17, the atom at 0 included.
const std::vector<double> kLevels = {0,  0.001, 0.05, 0.5,  2,    8,    15,   20,
                                     24, 26,    28,   29,   29.5, 29.9, 29.99, 30};

// Within a relative 1e-9 of the reference, both for F and for 1 - F.
void ExpectTails(double F, double C, const Tails& ref, const std::string& what) {
  EXPECT_NEAR(F, static_cast<double>(ref.F), 1e-9 * static_cast<double>(ref.F) + 1e-25) << what;
  EXPECT_NEAR(C, static_cast<double>(ref.C), 1e-9 * static_cast<double>(ref.C) + 1e-25) << what;
}

TEST(TailTest, StableRecursionMatchesTheSeriesInBothTails) {
  for (double pon : {1.0, 0.4}) {
    CsrMatrix P;
    CsrFromTriplets(2, {{0, 1, kA}, {1, 0, kB}}, P);
    CsrSetGeneratorDiagonal(P);
    cvec R = dist_test::make_vec({1, 0}), P0 = dist_test::make_vec({pon, 1 - pon}), classes;
    double q = preproc(P, R, classes);
    std::vector<double> ys;
    for (double x : kLevels) ys.push_back(x / kT);
    std::vector<double> F(ys.size()), C(ys.size());
    bernsteindist_levels(P, R, classes, P0, kT, q, static_cast<int>(ys.size()), ys.data(), F.data(),
                         nullptr, C.data());
    for (size_t i = 0; i < ys.size(); i++)
      ExpectTails(F[i], C[i], OnOff(kA, kB, kT, kLevels[i], pon),
                  "P0 on " + std::to_string(pon) + " level " + std::to_string(kLevels[i]));
  }
}

std::string OnOffModel(ScratchDir& dir, double pon) {
  char text[256];
  std::snprintf(text, sizeof text,
                "matrix Q\n0 1 %.17g\n1 0 %.17g\nend\nvector R\n0 1\nend\nvector P0\n0 %.17g\n1 %.17g\nend\n", kA,
                kB, pon, 1 - pon);
  return dir.write("onoff" + std::to_string(pon) + ".rrm", text);
}

// The second column of every result line.
std::vector<double> Values(const std::string& out) {
  std::vector<double> v;
  for (const std::string& line : SplitLines(out)) v.push_back(std::strtod(line.substr(line.find('\t') + 1).c_str(), nullptr));
  return v;
}

std::vector<std::string> Grid(const std::vector<double>& levels) {
  std::string list;
  std::vector<std::string> args;
  for (double x : levels) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", x);
    args.push_back(text);
  }
  return args;
}

// One run per level: the programs print F, or 1 - F with -survival, to 17
// digits; kestrum and mirelt agree to a relative 1e-10 and both match the
// series.
TEST(TailTest, ProgramsPrintBothTailsToARelativeAccuracy) {
  ScratchDir dir;
  std::string model = OnOffModel(dir, 0.4);
  std::vector<std::string> levels = Grid(kLevels);
  for (size_t i = 0; i < levels.size(); i++) {
    Tails ref = OnOff(kA, kB, kT, kLevels[i], 0.4);
    double values[2][2];
    for (int k = 0; k < 2; k++) {
      const char* program = k == 0 ? "kestrum" : "mirelt";
      for (int survival = 0; survival < 2; survival++) {
        std::vector<std::string> args = {"-raw", model, "-time", "30", "-reward", levels[i], "-precision", "17"};
        if (survival) args.push_back("-survival");
        auto r = RunProgram(program, args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::vector<double> v = Values(r.out);
        ASSERT_EQ(v.size(), 1u) << r.out;
        values[k][survival] = v[0];
      }
      ExpectTails(values[k][0], values[k][1], ref, std::string(program) + " level " + levels[i]);
    }
    for (int survival = 0; survival < 2; survival++)
      EXPECT_NEAR(values[0][survival], values[1][survival], 1e-10 * values[0][survival] + 1e-25)
          << "level " << levels[i] << (survival ? " 1 - F" : " F");
  }
}

// Three states, rates 2, 1, 0, left rarely from state 0: Pr(B(5) / 5 <= 1.2)
// is 4.243315e-06 by a reference evaluated to 40 digits.
TEST(TailTest, SmallProbabilityOfTheThreeStateModel) {
  ScratchDir dir;
  std::string model = dir.write("rare.rrm",
                                "matrix Q\n0 1 0.00001\n0 2 0.00001\n1 0 1\n2 0 1\nend\nvector R\n0 2\n1 1\nend\n"
                                "vector P0\n0 1\nend\n");
  std::vector<double> v[2];
  for (int k = 0; k < 2; k++) {
    const char* program = k == 0 ? "kestrum" : "mirelt";
    auto r = RunProgram(program, {"-raw", model, "-normalized", "-time", "5", "-reward", "1.2", "-precision", "12"});
    ASSERT_EQ(r.status, 0);
    v[k] = Values(r.out);
    ASSERT_EQ(v[k].size(), 1u);
    EXPECT_NEAR(v[k][0], 4.243315e-06, 1e-6 * 4.243315e-06 + 5e-13) << program;
    // A grid over the whole range, both programs alike.
    r = RunProgram(program, {"-raw", model, "-normalized", "-time", "5", "-reward", "from=0", "to=2", "steps=21",
                             "-precision", "17", "-survival"});
    ASSERT_EQ(r.status, 0);
    v[k] = Values(r.out);
  }
  ASSERT_EQ(v[0].size(), 21u);
  for (size_t i = 0; i < v[0].size(); i++) EXPECT_NEAR(v[0][i], v[1][i], 1e-10 * v[0][i]) << "level " << i;
}

// Quantiles: the level x returned brackets p within a relative 1e-9, takes
// at most 10 evaluations, and an atom whose jump covers p gives its rate.
TEST(TailTest, QuantilesOfTheOnOffChainAndAtAnAtom) {
  ScratchDir dir;
  std::string model = OnOffModel(dir, 0.4);
  const std::vector<std::string> ps = {"1e-10", "1e-06", "0.01", "0.5", "0.99", "0.99999999"};
  std::string list;
  for (const std::string& p : ps) list += (list.empty() ? "" : ",") + p;
  for (const char* program : {"kestrum", "mirelt"}) {
    auto r = RunProgram(program, {"-raw", model, "-time", "30", "-quantile", list});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), ps.size()) << r.out;
    for (size_t i = 0; i < ps.size(); i++) {
      ASSERT_EQ(lines[i].rfind("30\t" + ps[i] + "\t", 0), 0u) << lines[i];
      double x = std::strtod(lines[i].substr(lines[i].rfind('\t') + 1).c_str(), nullptr);
      double p = std::strtod(ps[i].c_str(), nullptr);
      if (p < 0.6 * std::exp(-kB * kT)) {  // within the atom at 0
        EXPECT_EQ(x, 0.0) << program << " p " << ps[i];
        continue;
      }
      Tails below = OnOff(kA, kB, kT, x * (1 - 1e-9), 0.4), above = OnOff(kA, kB, kT, x * (1 + 1e-9), 0.4);
      if (p <= 0.5) {
        EXPECT_LT(below.F, p) << program << " p " << ps[i] << " x " << x;
        EXPECT_GE(above.F, p) << program << " p " << ps[i] << " x " << x;
      } else {
        EXPECT_GT(below.C, 1 - p) << program << " p " << ps[i] << " x " << x;
        EXPECT_LE(above.C, 1 - p) << program << " p " << ps[i] << " x " << x;
      }
    }
    // Every quantile within its budget of level evaluations.
    size_t at = 0;
    int reports = 0;
    while ((at = r.err.find(" level evaluations)", at)) != std::string::npos) {
      size_t count = r.err.rfind(", ", at) + 2;
      EXPECT_LE(std::atoi(r.err.c_str() + count), 10) << program << "\n" << r.err;
      reports++;
      at++;
    }
    EXPECT_EQ(reports, static_cast<int>(ps.size()));
  }
  // Reward 2 in state 0, left at rate 0.8 for state 1 (reward 1, never left);
  // start 0.6 / 0.4: Pr(B / t <= y) is 0 below 1, 0.4 at 1, then
  // 0.4 + 0.6 (1 - e^(-0.8 (y - 1) t)).
  std::string atom = dir.write("atom.rrm", "matrix Q\n0 1 0.8\nend\nvector R\n0 2\n1 1\nend\nvector P0\n0 0.6\n1 0.4\nend\n");
  for (const char* program : {"kestrum", "mirelt"}) {
    auto r = RunProgram(program, {"-raw", atom, "-time", "3", "-normalized", "-quantile", "0.2,0.4,0.7", "-csv"});
    ASSERT_EQ(r.status, 0) << r.out;
    auto lines = SplitLines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "t,p,x");
    EXPECT_EQ(lines[1], "3,0.2,1");
    EXPECT_EQ(lines[2], "3,0.4,1");
    double x = std::strtod(lines[3].substr(lines[3].rfind(',') + 1).c_str(), nullptr);
    EXPECT_NEAR(x, 1 + std::log(2.0) / (0.8 * 3), 1e-9 * x) << program;
  }
}

// A birth–death chain of 30 states with reward = index (30 classes, no atom
// that matters), started in state 3: each quantile within 10 evaluations,
// and the program's own F brackets p at x (1 -+ 1e-9).
TEST(TailTest, QuantilesWithManyClasses) {
  ScratchDir dir;
  std::string text = "matrix Q\n";
  for (int i = 0; i < 30; i++) {
    if (i + 1 < 30) text += std::to_string(i) + " " + std::to_string(i + 1) + " 1\n";
    if (i > 0) text += std::to_string(i) + " " + std::to_string(i - 1) + " 1.5\n";
  }
  text += "end\nvector R\n";
  for (int i = 1; i < 30; i++) text += std::to_string(i) + " " + std::to_string(i) + "\n";
  std::string model = dir.write("bd30.rrm", text + "end\nvector P0\n3 1\nend\n");
  const char* ps[] = {"0.001", "0.1", "0.5", "0.9", "0.999"};
  auto r = RunProgram("mirelt", {"-raw", model, "-time", "10", "-quantile", "0.001,0.1,0.5,0.9,0.999"});
  ASSERT_EQ(r.status, 0) << r.out;
  auto lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i < 5; i++) {
    double x = std::strtod(lines[i].substr(lines[i].rfind('\t') + 1).c_str(), nullptr);
    double p = std::strtod(ps[i], nullptr);
    std::vector<std::string> levels = Grid({x * (1 - 1e-9), x * (1 + 1e-9)});
    auto f = RunProgram("kestrum", {"-raw", model, "-time", "10", "-reward", "from=" + levels[0], "to=" + levels[1],
                                    "steps=2", "-precision", "17"});
    std::vector<double> F = Values(f.out);
    ASSERT_EQ(F.size(), 2u) << f.out;
    EXPECT_LT(F[0], p) << "p " << ps[i] << " x " << x;
    EXPECT_GE(F[1], p) << "p " << ps[i] << " x " << x;
  }
  size_t at = 0;
  while ((at = r.err.find(" level evaluations)", at)) != std::string::npos) {
    EXPECT_LE(std::atoi(r.err.c_str() + r.err.rfind(", ", at) + 2), 10) << r.err;
    at++;
  }
}

TEST(TailTest, InitialDistributionIsChecked) {
  ScratchDir dir;
  std::string q = dir.write("q.mdl", "State\nx : 0 To 2;\nMatrix\nx < 2 : [x] -> [x+1] = 1;\nx > 0 : [x] -> [x-1] = 1;\n");
  std::string r = dir.write("r.mdl", "State\nx : 0 To 2;\nVector\n[x] = x;\n");
  auto p0 = [&](const std::string& name, const std::string& rule) {
    return dir.write(name, "State\nx : 0 To 2;\nVector\n" + rule);
  };
  struct Case {
    std::string p0;
    int status;
    std::string message;  // first line of standard output
  };
  const Case cases[] = {
      {p0("neg.mdl", "[x] = 0.5 - 0.5 * x;\n"), 1, "The initial probability of state 2 is negative (-0.5)!"},
      {p0("zero.mdl", "[x] = 0;\n"), 1, "The initial distribution P0 sums to 0!"},
      {p0("over.mdl", "x == 0 : [x] = 1;\nx > 0 : [x] = 0.2 * x;\n"), 0,
       "Notice: the initial distribution P0 sums to 1.6000000000000001; it is normalized to 1."},
  };
  for (const char* program : {"kestrum", "mirelt"}) {
    for (const Case& c : cases) {
      auto run = RunProgram(program, {"-formalizm", "Q=" + q, "R=" + r, "P0=" + c.p0, "-reward", "from=0.5", "to=2",
                                      "steps=4", "-precision", "15"});
      EXPECT_EQ(run.status, c.status) << program << " " << c.message;
      auto lines = SplitLines(run.out);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0], c.message) << program;
      if (c.status != 0) continue;
      // The normalized start gives what the start (1, 0.2, 0.4) / 1.6 gives.
      auto same = RunProgram(program, {"-formalizm", "Q=" + q, "R=" + r, "P0=" + p0("norm.mdl", "x == 0 : [x] = 0.625;\nx > 0 : [x] = 0.125 * x;\n"),
                                       "-reward", "from=0.5", "to=2", "steps=4", "-precision", "15"});
      std::vector<double> a = Values(run.out.substr(run.out.find('\n') + 1)), b = Values(same.out);
      ASSERT_EQ(a.size(), 4u);
      ASSERT_EQ(b.size(), 4u);
      for (size_t i = 0; i < 4; i++) EXPECT_NEAR(a[i], b[i], 1e-14) << program << " " << i;
      for (size_t i = 1; i < 4; i++) EXPECT_GE(a[i], a[i - 1]);
    }
  }
}

TEST(TailTest, QuantileOptionErrors) {
  ScratchDir dir;
  std::string model = OnOffModel(dir, 1.0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"-quantile"}, "Missing the argument of option '-quantile'!"},
      {{"-quantile", "0.5,1"}, "Bad probability '1' in option '-quantile': give numbers between 0 and 1, separated by commas!"},
      {{"-quantile", "0,0.5"}, "Bad probability '0' in option '-quantile'"},
      {{"-quantile", "0.5,"}, "Bad probability '' in option '-quantile'"},
      {{"-quantile", "half"}, "Bad probability 'half' in option '-quantile'"},
      {{"-quantile", "0.5", "-reward", "2"}, "The options '-quantile' and '-reward' exclude each other!"},
  };
  for (const char* program : {"kestrum", "mirelt"}) {
    for (const Case& c : cases) {
      std::vector<std::string> args = {"-raw", model};
      args.insert(args.end(), c.args.begin(), c.args.end());
      auto r = RunProgram(program, args);
      EXPECT_EQ(r.status, 1) << program << " " << c.message;
      auto lines = SplitLines(r.out);
      ASSERT_FALSE(lines.empty()) << program << " " << c.message;
      EXPECT_EQ(lines.back().rfind(c.message, 0), 0u) << program << ": " << lines.back();
    }
  }
}

}  // namespace
