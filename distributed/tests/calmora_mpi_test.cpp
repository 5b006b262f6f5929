// calmora_mpi under mpirun with 1 and 2 ranks: π of Calmora on the tandem
// queue, closed forms, the residual recomputed here from the raw file, the
// replaced balance equation and the power method.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "mpitest.h"

namespace {

using namespace mrs::test;

std::vector<double> ReadPi(const std::string& path) {
  std::vector<double> pi;
  for (const auto& row : ReadTable(path)) pi.push_back(row.at(0));
  return pi;
}

// max_j |(πQ)_j| / (largest exit rate), from the transitions of a raw file.
double ResidualOf(const std::string& raw, const std::vector<double>& pi) {
  std::vector<double> flow(pi.size(), 0.0), exit(pi.size(), 0.0);
  bool inMatrix = false;
  for (const std::string& line : SplitLines(ReadFile(raw))) {
    if (line == "matrix Q") inMatrix = true;
    if (line == "end") inMatrix = false;
    int from, to;
    double rate;
    if (!inMatrix || std::sscanf(line.c_str(), " %d -> %d : %lf", &from, &to, &rate) != 3) continue;
    flow[to] += pi[from] * rate;
    flow[from] -= pi[from] * rate;
    exit[from] += rate;
  }
  double worst = 0.0;
  for (double f : flow) worst = std::max(worst, std::fabs(f));
  return worst / *std::max_element(exit.begin(), exit.end());
}

std::string BirthDeath(const ScratchDir& dir, int K, double lambda, double mu) {
  std::ostringstream text;
  text << "matrix Q\n";
  for (int i = 0; i < K; ++i) text << '\t' << i << " -> " << i + 1 << " : " << lambda << '\n';
  for (int i = 1; i <= K; ++i) text << '\t' << i << " -> " << i - 1 << " : " << mu << '\n';
  text << "end\n";
  return dir.write("mm1k.rrm", text.str());
}

class CalmoraMpi : public ::testing::TestWithParam<int> {};

TEST_P(CalmoraMpi, TandemQueueMatchesCalmora) {
  ScratchDir dir;
  std::string raw = mrs::test::TandemRaw(dir, 99);  // 10^4 states
  std::string q = dir.file("tandem_Q.mdl");
  ASSERT_EQ(RunProgram("Calmora", {q, dir.file("calmora.txt")}).status, 0);
  std::vector<double> want = ReadPi(dir.file("calmora.txt"));
  ASSERT_EQ(want.size(), 10000u);
  // The default, and a Krylov solve stopped far too early: the refinement
  // still brings every state of some weight to 1e-9 of Calmora's π.
  for (auto extra : {std::vector<std::string>{}, std::vector<std::string>{"-ksp_rtol", "1e-4"}}) {
    std::vector<std::string> args = {"-raw", raw, "-o", dir.file("pi.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    auto run = RunMpi(GetParam(), "calmora_mpi", args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("  residual="), std::string::npos);
    std::vector<double> got = ReadPi(dir.file("pi.txt"));
    ASSERT_EQ(want.size(), got.size());
    double sum = 0.0;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i], want[i], 1e-8) << i;
      if (want[i] >= 1e-6) {
        EXPECT_NEAR(got[i], want[i], 1e-9 * want[i]) << i;
      }
      sum += got[i];
    }
    // One rank runs Calmora's own multilevel solver unless the Krylov solver is asked for.
    EXPECT_EQ(run.err.find("  levels=") != std::string::npos, GetParam() == 1 && extra.empty()) << run.err;
    EXPECT_EQ(run.err.find("power iterations"), std::string::npos) << run.err;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    EXPECT_LE(ResidualOf(raw, got), 1e-10);
  }
  // One line per state in Calmora's form, named by the state index.
  auto lines = SplitLines(ReadFile(dir.file("pi.txt")));
  EXPECT_EQ(lines[1].substr(0, 6), "[1] = ");
  EXPECT_EQ(lines[1].size(), 6u + 18u);
}

// π_i ∝ ρ^i for the M/M/1/K queue, by the Krylov solver and by the power method.
TEST_P(CalmoraMpi, BirthDeathClosedForm) {
  ScratchDir dir;
  const int K = 30;
  const double rho = 0.9;
  std::string raw = BirthDeath(dir, K, 0.9, 1.0);
  std::vector<double> exact(K + 1);
  double norm = 0.0;
  for (int i = 0; i <= K; ++i) norm += exact[i] = std::pow(rho, i);
  for (double& p : exact) p /= norm;
  struct Case {
    std::vector<std::string> extra;
    double tolerance;
  } cases[] = {{{}, 1e-10}, {{"-power"}, 1e-5}, {{"-ksp_type", "bcgs", "-pc_type", "jacobi"}, 1e-10}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-raw", raw, "-o", dir.file("pi.txt")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto run = RunMpi(GetParam(), "calmora_mpi", args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<double> got = ReadPi(dir.file("pi.txt"));
    ASSERT_EQ(got.size(), exact.size());
    for (int i = 0; i <= K; ++i) EXPECT_NEAR(got[i], exact[i], c.tolerance * exact[0]) << i;
    EXPECT_EQ(run.err.find("WARNING"), std::string::npos) << run.err;  // the PETSc options were used
  }
}

// The replaced balance equation: whichever state is fixed, π is the same and
// satisfies every balance equation, the replaced one included. Fixing a state
// that π leaves empty makes the system inconsistent: the power method goes on.
TEST_P(CalmoraMpi, ReplacedEquation) {
  ScratchDir dir;
  std::string raw = dir.write("chain.rrm",
                              "matrix Q\n\t0 -> 1 : 1\n\t1 -> 2 : 1\n\t2 -> 1 : 3\n\t2 -> 3 : 1\n\t3 -> 1 : 2\nend\n");
  // Balance: π2 = π1/4, π3 = π2/2; state 0 is only left.
  const std::vector<double> exactPi = {0, 8.0 / 11, 2.0 / 11, 1.0 / 11};
  for (const char* fixed : {"1", "3"}) {
    auto run = RunMpi(GetParam(), "calmora_mpi", {"-raw", raw, "-fix", fixed, "-o", dir.file("pi.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<double> got = ReadPi(dir.file("pi.txt"));
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], exactPi[i], 1e-12) << "fixed " << fixed << " state " << i;
    EXPECT_LE(ResidualOf(raw, got), 1e-12);
  }
  // Fixing state 0, which π leaves empty, makes the replaced system
  // inconsistent, and a Krylov solver may be cut short: the refinement and
  // the residual check decide, the power method taking over when they fail.
  for (auto extra : {std::vector<std::string>{}, std::vector<std::string>{"-ksp_max_it", "1"}}) {
    std::vector<std::string> args = {"-raw", raw, "-o", dir.file("pi.txt")};
    args.insert(args.end(), extra.begin(), extra.end());
    auto run = RunMpi(GetParam(), "calmora_mpi", args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<double> got = ReadPi(dir.file("pi.txt"));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], exactPi[i], 1e-6) << i;
    EXPECT_LE(ResidualOf(raw, got), 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Ranks, CalmoraMpi, ::testing::Values(1, 2));

TEST(CalmoraMpiProgram, FailuresAndStatuses) {
  ScratchDir dir;
  std::string zero = dir.write("zero.rrm", "matrix Q\n\t0 -> 1 : 0\nend\n");
  for (int ranks : {1, 2}) {
    auto run = RunMpi(ranks, "calmora_mpi", {"-raw", zero, "-o", dir.file("pi.txt")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Invalid generator matrix"), std::string::npos);
  }
  // A state without an exit does not suit the multilevel solver of one rank:
  // the Krylov solver takes the chain, all mass ends in the absorbing state.
  std::string absorbing = dir.write("absorbing.rrm", "matrix Q\n\t0 -> 1 : 2\nend\n");
  auto run = RunMpi(1, "calmora_mpi", {"-raw", absorbing, "-o", dir.file("pi.txt")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadPi(dir.file("pi.txt")), (std::vector<double>{0.0, 1.0}));
  std::string two = dir.write("two.rrm", "matrix Q\n\t0 -> 1 : 1\n\t1 -> 0 : 2\nend\n");
  run = RunMpi(2, "calmora_mpi", {"-raw", two, "-o", dir.file("no/such/dir/pi.txt")});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("Cannot open result file!"), std::string::npos);
  run = RunMpi(1, "calmora_mpi", {});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Usage: calmora_mpi"), std::string::npos);
  run = RunMpi(1, "calmora_mpi", {"-raw", two, "-o", dir.file("pi.txt"), "-fix", "x"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("Bad state in option '-fix': 'x'!"), std::string::npos);
  // The binary form written by one run is read by the next.
  run = RunMpi(2, "calmora_mpi", {"-raw", two, "-o", dir.file("pi.txt"), "-save", dir.file("two.bin")});
  ASSERT_EQ(run.status, 0) << run.err;
  run = RunMpi(1, "calmora_mpi", {"-load", dir.file("two.bin"), "-o", dir.file("pi2.txt")});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<double> pi = ReadPi(dir.file("pi2.txt"));
  ASSERT_EQ(pi.size(), 2u);
  EXPECT_NEAR(pi[0], 2.0 / 3, 1e-13);
  EXPECT_NEAR(pi[1], 1.0 / 3, 1e-13);
}

}  // namespace
