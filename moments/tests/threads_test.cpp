// The kernels on several threads: every thread count gives the same bits,
// on a model large enough that the rows are shared out (several blocks), with
// a dense start (the dot products are summed block by block) and a start in
// one state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "momcore.h"
#include "threads.h"

namespace {

struct BigModel {
  int n;
  std::vector<Triplet> t;
  std::vector<double> R, S, Alpha, dense, single;
};

// A ring of births and deaths with jumps far across the state order, rates
// and rewards drawn at random: no two rows alike, and rows whose columns lie
// in other threads' blocks.
BigModel MakeBig(int n, bool unitReward) {
  BigModel m;
  m.n = n;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(0.1, 2.0);
  for (int i = 0; i < n; ++i) {
    m.t.push_back({i, (i + 1) % n, u(gen)});
    m.t.push_back({i, (i + n - 1) % n, u(gen)});
    if (i % 5 == 0) m.t.push_back({i, static_cast<int>((i * 7919LL + 13) % n), u(gen)});
  }
  for (int i = 0; i < n; ++i) {
    m.R.push_back(unitReward ? 1.0 : u(gen));
    m.S.push_back(unitReward ? 0.0 : 0.3 * u(gen));
    m.Alpha.push_back(unitReward ? 1.0 : 0.25 * u(gen));
    m.dense.push_back(u(gen));
  }
  double total = 0.0;
  for (double p : m.dense) total += p;
  for (double& p : m.dense) p /= total;
  m.single.assign(n, 0.0);
  m.single[n / 2] = 1.0;
  return m;
}

std::vector<double> RunOn(MomKind kind, const BigModel& m, const std::vector<double>& P0, int J,
                        const std::vector<double>& times, int threads,
                        std::vector<double>* perState = nullptr) {
  SetThreadCount(threads);
  CsrMatrix Q;
  CsrFromTriplets(m.n, m.t, Q);
  CsrSetGeneratorDiagonal(Q);
  std::vector<double> res(times.size() * (J + 1));
  MomProblem pb;
  pb.Q = &Q;
  pb.R = m.R.data();
  pb.S = m.S.data();
  pb.Alpha = m.Alpha.data();
  pb.P0 = P0.data();
  pb.times = times.data();
  pb.m = static_cast<int>(times.size());
  pb.nmoms = J;
  pb.res = res.data();
  pb.qFloor = CsrMaxInRate(Q);
  if (perState) {
    perState->assign(times.size() * m.n * (J + 1), 0.0);
    pb.perState = perState->data();
  }
  EXPECT_EQ(kMomOk, AccumulatedRewardMoments(kind, pb));
  SetThreadCount(0);
  return res;
}

bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

const MomKind kKinds[] = {kVarlox, kTarvik, kQuenta, kBrevan};
const char* kKindNames[] = {"varlox", "tarvik", "quenta", "brevan"};

// Widths with a step compiled for them (1, 4) and the generic one (23).
TEST(MomentThreads, EveryThreadCountGivesTheSameBits) {
  const BigModel m = MakeBig(3 * kRowBlock + 517, false);
  const std::vector<double> times = {0.5, 1.0};
  for (int k = 0; k < 4; ++k)
    for (int J : {1, 4, 23})
      for (const std::vector<double>* P0 : {&m.dense, &m.single}) {
        SCOPED_TRACE(std::string(kKindNames[k]) + " J=" + std::to_string(J) +
                     (P0 == &m.dense ? " dense" : " single"));
        const std::vector<double> one = RunOn(kKinds[k], m, *P0, J, times, 1);
        for (int threads : {2, 3, 8}) EXPECT_TRUE(SameBits(one, RunOn(kKinds[k], m, *P0, J, times, threads)))
            << threads << " threads";
      }
}

// The moments of every start state come from the same recursion, on all threads.
TEST(MomentThreads, PerStateMomentsAreTheSameOnEveryThreadCount) {
  const BigModel m = MakeBig(2 * kRowBlock + 31, false);
  for (MomKind kind : {kQuenta, kBrevan}) {
    std::vector<double> one, more;
    RunOn(kind, m, m.dense, 3, {1.0, 2.0}, 1, &one);
    RunOn(kind, m, m.dense, 3, {1.0, 2.0}, 3, &more);
    EXPECT_TRUE(SameBits(one, more));
  }
}

// Reward 1 everywhere: the j-th moment is t^j for every start, so every
// block of rows has to take part in every step.
TEST(MomentThreads, UnitRewardGivesPowersOfTimeOnManyThreads) {
  const BigModel m = MakeBig(4 * kRowBlock + 3, true);
  const double t = 2.5;
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(kKindNames[k]);
    const std::vector<double> res = RunOn(kKinds[k], m, m.dense, 4, {t}, 3);
    for (int j = 0; j <= 4; ++j) EXPECT_NEAR(std::pow(t, j), res[j], 1e-9 * std::pow(t, j)) << j;
  }
}

TEST(MomentThreads, ThreadOptionIsReadStrictly) {
  int n = 0;
  EXPECT_TRUE(ParseThreadCount("1", n));
  EXPECT_EQ(1, n);
  EXPECT_TRUE(ParseThreadCount("1024", n));
  EXPECT_EQ(1024, n);
  for (const char* bad : {"", "0", "-2", "+2", " 2", "2x", "2.0", "1e2", "1025", "99999999999999999999"})
    EXPECT_FALSE(ParseThreadCount(bad, n)) << "'" << bad << "'";
  EXPECT_EQ(1024, n);
  SetThreadCount(5);
  EXPECT_EQ(5, ThreadCount());
  EXPECT_EQ(2, ThreadsFor(2));
  SetThreadCount(0);
  EXPECT_GE(ThreadCount(), 1);
}

}  // namespace
