// The pipeline from a moment tool to Gaugent: brevan on the shipped uptime
// model reproduces the shipped moments file, which the documented awk recipe
// turns into the shipped Gaugent input (checked by a CTest of its own).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using namespace mrs::test;

std::vector<double> TabNumbers(const std::string& line) {
  std::vector<double> v;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) tab = line.size();
    if (tab > start) v.push_back(std::stod(line.substr(start, tab - start)));
    start = tab + 1;
  }
  return v;
}

// E[min(T, t)^i] for T exponential with rate 1/2: i t^i sum_m (-t/2)^m / (m! (i + m)).
double UptimeMoment(int i, double t) {
  if (i == 0) return 1.0;
  double sum = 0.0, term = 1.0;
  for (int m = 0; m < 200; m++) {
    sum += term / (i + m);
    term *= -0.5 * t / (m + 1);
  }
  return i * std::pow(t, i) * sum;
}

TEST(GaugentPipeline, BrevanReproducesTheShippedMomentsOfTheUptimeModel) {
  ScratchDir dir;
  mrs::test::RunResult r =
      RunProgram("brevan", {"-raw", ExamplePath("gaugent_uptime.rrm"), "-numofmoms", "8",
                            "-time", "from=1", "to=4", "steps=4", "-o", dir.file("moments.txt")});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::string> got = SplitLines(ReadFile(dir.file("moments.txt")));
  std::vector<std::string> shipped =
      SplitLines(ReadFile(ExamplePath("gaugent_uptime_moments.txt")));
  ASSERT_EQ(got.size(), 4u);
  ASSERT_EQ(shipped.size(), 4u);
  for (std::size_t k = 0; k < got.size(); k++) {
    std::vector<double> a = TabNumbers(got[k]), b = TabNumbers(shipped[k]);
    ASSERT_EQ(a.size(), 10u) << got[k];
    ASSERT_EQ(b.size(), 10u) << shipped[k];
    EXPECT_EQ(a[0], b[0]);
    for (int i = 0; i <= 8; i++) {
      double exact = UptimeMoment(i, a[0]);
      EXPECT_NEAR(a[i + 1], exact, 1e-12 * exact) << "t=" << a[0] << " i=" << i;
      EXPECT_NEAR(b[i + 1], exact, 1e-12 * exact) << "t=" << b[0] << " i=" << i;
    }
  }
}

}  // namespace
