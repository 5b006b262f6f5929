#include "zenthor.h"

#include <climits>
#include <cstdio>
#include <cmath>
#include <vector>

#include "ctmccalmora.h"
#include "poisson.h"
#include "sweeps.h"
#include "uniformization.h"
#include "console.h"

namespace {

const double kTruncationPrecision = 1e-10;
const int kReportedSteps = 20;

int Fail(const char* text) {
  Message(text);
  return 1;
}

// Time change from time to accumulated reward: the transitions out of state
// i run 1/R[i] times as fast, and the time spent per unit of reward is 1/R[i].
int ChangeTimeScale(TSparseMatrixBasic<double>& Q, TVectorBasic<double>& R, int n) {
  double* r = R.Data();
  for (int i = 0; i < n; ++i)
    if (!(r[i] > 0.0)) {  // NaN included; the first such state is named by its index
      char text[96];
      std::snprintf(text, sizeof text, "There is non-positive reward rate (state %d: %g)", i, r[i]);
      return Fail(text);
    }
  Q.Rewrite([r, n](int, int from, double v) { return from < n ? v / r[from] : v; });
  for (int i = 0; i < n; ++i) r[i] = 1.0 / r[i];
  return 0;
}

int NormalizeInitial(TVectorBasic<double>& P0, int n) {
  double* p = P0.Data();
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    if (!(p[i] >= 0.0 && std::isfinite(p[i]))) return Fail("Invalid initial distribution");
    sum += p[i];
  }
  if (sum == 0.0) return Fail("Invalid initial distribution");
  if (sum != 1.0)
    for (int i = 0; i < n; ++i) p[i] /= sum;
  return 0;
}

ColumnRates Rates(const ColumnLines& L) { return {L.n, L.first, L.count, L.index, L.value, L.vix, L.table}; }

struct Accumulation {
  ColumnLines P{};          // P in the generator's own column lines
  std::vector<double> U;    // U^(1) … U^(M−1), interleaved by state
  std::vector<double> W;    // work area of the same size
  std::vector<double> dot;  // P0·U^(m) of the current step
  StepPlan plan;            // the rows of each thread
};

void Accumulate(Accumulation& a, const double* R, const double* P0, int N, const double* points, int M, double q,
                double rho, int G, double (*results)[kZenthorMaxMoments]) {
  int n = a.P.n;
  a.U.assign(static_cast<size_t>(n) * (M - 1), 0.0);  // U^(m)(0) = 0 for m ≥ 1
  a.W.assign(a.U.size(), 0.0);
  a.dot.assign(M, 0.0);
  double p0sum = 0.0;
  for (int j = 0; j < n; ++j) p0sum += P0[j];
  a.dot[0] = p0sum;
  std::vector<long double> lambda(N);
  for (int i = 0; i < N; ++i) {
    for (int m = 0; m < M; ++m) results[i][m] = 0.0;
    lambda[i] = static_cast<long double>(q) * points[i];
  }
  MomentRewardTerm(R, n, M, a.U, a.W);
  a.plan = PlanMomentSteps(a.P, M);
  int every = G / 10;
  // With the mean alone, step k yields the dot product of step k − 1, which
  // is added with the weight kept from then: the same terms in the same order.
  const bool mean = M == 2;
  std::vector<double> lastWeight(mean ? N : 0, 0.0);
  // After the planned steps, more where the mean (so far: rewards are not
  // negative) is small against the unit its truncation bound is stated in.
  std::vector<double> lambdas(N), ratio(N), tight(N, 1.0);
  for (int i = 0; i < N; ++i) lambdas[i] = static_cast<double>(lambda[i]);
  for (int k = 1; k <= G; ++k) {
    if (k <= kReportedSteps || (every > 0 && k % every == 0)) Message("  g=%i\n", k);
    if (mean) {
      double previous = MeanStep(a.P, a.plan, R, P0, a.U, a.W);
      if (k >= 2)
        for (int i = 0; i < N; ++i) results[i][1] += lastWeight[i] * previous;
    } else {
      MomentStep(a.P, a.plan, R, P0, M, a.U, a.W, a.dot.data());
    }
    for (int i = 0; i < N; ++i) {
      // Each weight on its own (ln k! from lgamma): a running sum of logarithms
      // would carry the roundings of every earlier step.
      double w = static_cast<double>(std::exp(PoissonLogWeight(lambda[i], k)));
      if (mean) {
        results[i][0] += w * a.dot[0];
        lastWeight[i] = w;
      } else {
        for (int m = M - 1; m >= 0; --m) results[i][m] += w * a.dot[m];
      }
    }
    if (k == G) {
      for (int i = 0; i < N; ++i) ratio[i] = PoissonMeanRatio(results[i][1], lambdas[i], rho, true);
      G = static_cast<int>(PoissonRelativeTruncation(lambdas.data(), N, ratio.data(), M, rho, kTruncationPrecision,
                                                     true, G, INT_MAX - 1, tight.data()));
    }
  }
  if (mean && G >= 1) {
    double last = BlockDot(P0, a.U.data(), n);
    for (int i = 0; i < N; ++i) results[i][1] += lastWeight[i] * last;
  }
}

// Moment m = m!·ρ^m·Σ_k Pois(k)·P0·U^(m)(k), divided by point^m if normalized.
void Scale(double (*results)[kZenthorMaxMoments], int N, const double* points, int M, double rho, int normalized) {
  for (int i = 0; i < N; ++i) {
    results[i][0] = 1.0;
    long double logFactorial = 0.0L;
    for (int m = 1; m < M; ++m) {
      logFactorial += std::log(static_cast<long double>(m));
      double factor = std::pow(rho, m) * static_cast<double>(std::exp(logFactorial));
      results[i][m] *= factor;
      if (normalized == 1) results[i][m] *= std::pow(points[i], -m);
    }
  }
}

}  // namespace

int Zenthor(TSparseMatrixBasic<double>& Q, TVectorBasic<double>& R, TVectorBasic<double>& P0, int mode,
            int normalized, int N, const double* points, int M, double precision,
            double (*results)[kZenthorMaxMoments]) {
  Message("Starting Markov reward model analysis...");
  if (Q.Type() != 1 || Q.Size() <= 0 || R.Size() <= 0) return Fail("Internal error: MRM");
  if (N < 1 || N > kZenthorMaxPoints) return Fail("Too many time or reward ponts");
  if (M < 2 || M > kZenthorMaxMoments) return Fail("Too many moments");
  if (!(precision > 0.0 && precision < 1.0)) return Fail("Invalid precision");
  int n = Q.Size();
  if (P0.Size() == 0 && CTMCCalmora(Q, P0, CALMORA_RELAXATION) != 0)
    return Fail("Steady state calculation is failed");
  if (R.Size() > n || P0.Size() < 1 || P0.Size() > n) return Fail("Wrong size of the reward vector");
  R.Size(n);  // missing trailing rates and probabilities are 0
  P0.Size(n);
  if (mode == ZENTHOR_CT && ChangeTimeScale(Q, R, n) != 0) return 1;
  if (NormalizeInitial(P0, n) != 0) return 1;
  std::vector<double> d;
  if (!ColumnExitRates(Rates(Q.StoredLines()), d)) return Fail("Invalid generator matrix");
  double* r = R.Data();
  for (int i = 0; i < n; ++i)
    if (!(r[i] >= 0.0 && std::isfinite(r[i]))) return Fail("There is negative reward rate");  // or NaN, infinite
  for (int i = 0; i < N; ++i)  // an infinite point would need infinitely many steps
    if (!(points[i] > 0.0 && std::isfinite(points[i]))) return Fail("Non-positive time or reward poit");
  double q = 0.0, rmax = 0.0, tmax = 0.0;
  for (int i = 0; i < n; ++i) q = std::fmax(q, d[i]);
  for (int i = 0; i < n; ++i) rmax = std::fmax(rmax, r[i]);
  for (int i = 0; i < N; ++i) tmax = std::fmax(tmax, points[i]);
  if (q == 0.0) return Fail("Empty generator matrix");
  if (rmax == 0.0) return Fail("Empty reward matrix");

  double rho = rmax / q;
  UniformizeLines(Q, d, q, UniformizedDiagonal);
  std::vector<double>().swap(d);
  for (int i = 0; i < n; ++i) r[i] /= rmax;
  // The search is bounded: a q·t that asks for more steps than the step
  // counter holds is refused before anything runs.
  long long wanted = 0;
  if (PoissonTruncation(q * tmax, rho, M, kTruncationPrecision, true, INT_MAX - 1, &wanted) !=
      kPoissonOk)
    return Fail("The time or reward points are too large for this model: q*t needs more "
                "uniformization steps than can be run");
  int G = static_cast<int>(wanted);
  Message(" G=%d\n", G);
  Accumulation a;
  a.P = Q.StoredLines();
  Accumulate(a, r, P0.Data(), N, points, M, q, rho, G, results);
  Scale(results, N, points, M, rho, normalized);
  Message("End of Markov reward model analysis");
  return 0;
}
