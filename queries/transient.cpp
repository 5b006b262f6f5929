// One pass over the compressed rows per Poisson step carries v_k = P0·P^k:
// on one thread a scatter along the rows of P, on several a gather along the
// rows of P transposed (each state takes what flows into it, in the same
// order, so both give the same bits), and the dot products of v_k
// with the reward powers are taken on the way, so that the moments of every
// time point cost no second pass. With a target set, a second vector runs on
// the chain whose target states keep their probability. Sums over the states
// are taken per fixed block of rows and the blocks added in order: every
// thread count gives the same bits.
#include "transient.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "poisson.h"
#include "threads.h"
#include "uniformization.h"

namespace {

// Poisson weights of step k for every time point, from the core's module.
struct Weights {
  std::vector<double> lambda, w;
  Weights(double q, const double* times, int m) : lambda(m), w(m, 0.0) {
    for (int i = 0; i < m; ++i) lambda[i] = q * times[i];
  }
  // False when every weight of the step is 0 (before the bulk of all times).
  bool step(long long k) {
    bool any = false;
    for (size_t i = 0; i < w.size(); ++i) {
      w[i] = PoissonWeight(lambda[i], k);  // λ = 0: time 0 sees no jump
      any = any || w[i] != 0.0;
    }
    return any;
  }
};

// Truncation relative to the results: the steps left out add at most
// Pr(N_i ≥ G) times the largest value a step can contribute, 1 for the
// probability of having reached the target and max|R|^j for the j-th moment;
// every time point's smallest result over that value is its ratio (see
// PoissonRelativeTruncation). The probability only grows with the steps.
// Returns the steps that meet this for every time point, at least G.
long long RelativeSteps(const TransientProblem& pb, double maxAbsR, std::vector<double>& tight, long long G) {
  std::vector<double> lambda(pb.m), ratio(pb.m);
  for (int i = 0; i < pb.m; ++i) {
    lambda[i] = pb.q * pb.times[i];
    double smallest = 1.0;
    if (pb.reach) smallest = std::min(smallest, pb.reach[i]);
    const double* moments = pb.moments + static_cast<size_t>(i) * pb.nmoms;
    double scale = 1.0;
    for (int j = 1; j <= pb.nmoms && maxAbsR > 0.0; ++j) {
      scale *= maxAbsR;
      if (std::isfinite(scale)) smallest = std::min(smallest, std::fabs(moments[j - 1]) / scale);
    }
    ratio[i] = smallest;
  }
  return PoissonRelativeTruncation(lambda.data(), pb.m, ratio.data(), 0, 1.0, pb.eps, false, G, kTransientMaxSteps,
                                   tight.data());
}

}  // namespace

int TransientProbabilities(TransientProblem& pb) {
  CsrMatrix& P = *pb.Q;
  const int n = P.n, J = pb.nmoms, m = pb.m;
  std::fill(pb.moments, pb.moments + static_cast<size_t>(m) * J, 0.0);
  if (pb.reach) std::fill(pb.reach, pb.reach + m, 0.0);
  if (pb.perState) std::fill(pb.perState, pb.perState + static_cast<size_t>(m) * n, 0.0);
  double tmax = 0.0;
  for (int i = 0; i < m; ++i) tmax = std::max(tmax, pb.times[i]);
  // A chain without jumps stays where it starts: one step of weight 1.
  pb.q = CsrMaxExitRate(P);
  long long G = 1;
  if (pb.q > 0.0) {
    const int st = PoissonTruncation(pb.q * tmax, 1.0, 0, pb.eps, false, kTransientMaxSteps, &G);
    if (st == kPoissonTooManySteps) return kTransientTooManySteps;
    if (st != kPoissonOk) return kTransientBadInput;
    Uniformize(P, pb.q);
  }
  pb.steps = G;
  const bool target = pb.target != nullptr;
  std::vector<double> x(pb.P0, pb.P0 + n), y(n), z, zNext;
  if (target) z = x, zNext.assign(n, 0.0);
  Weights weights(pb.q, pb.times, m);
  // Only the probability of the target and the moments are held relative to
  // their size; the per-state probabilities keep the absolute tail.
  const bool relative = pb.q > 0.0 && (target || J > 0);
  double maxAbsR = 0.0;
  for (int s = 0; s < n && J > 0; ++s) maxAbsR = std::max(maxAbsR, std::fabs(pb.R[s]));
  std::vector<double> tight(m, 1.0);
  const long long blocks = (n + kRowBlock - 1) / kRowBlock;
  const int threads = ThreadsFor(blocks);
  // One thread scatters along the rows of P; several gather along the rows of
  // P transposed (row j lists the states that flow into j, in their order), so
  // that every state's sum takes its terms in the same order either way.
  CsrMatrix T;
  if (threads > 1) CsrTranspose(P, T);
  const int D = J + 1;  // per block: the mass in the target, then the J reward powers
  std::vector<double> partial(static_cast<size_t>(blocks) * D);
  std::vector<double> dot(D);
  // The steps over the matrices' own value form (T has P's).
  CsrVisit(P, [&](const auto& PV) {
  const std::decay_t<decltype(PV)> TV(T);
    for (long long k = 0; k < G; ++k) {
      const bool weighted = weights.step(k);
      // Before the last planned step: the results of the steps before it
      // decide whether more are needed.
      if (relative && k + 1 == G) G = RelativeSteps(pb, maxAbsR, tight, G);
      const bool last = k + 1 == G;
      // The two chains' passes over one block of states, gathering; without a
      // target the loop holds only the product and the reward powers.
      auto gather = [&]<bool kTarget>(long long b) {
        double* d = &partial[static_cast<size_t>(b) * D];
        std::fill(d, d + D, 0.0);
        const int end = static_cast<int>(std::min<long long>(n, (b + 1) * kRowBlock));
        for (int s = static_cast<int>(b * kRowBlock); s < end; ++s) {
          if constexpr (kTarget) {
            if (pb.target[s]) d[0] += z[s];
            if (!last) {
              // A target state keeps its own mass, taken where the scatter takes it.
              double sum = 0.0;
              bool own = !pb.target[s];
              TV.Row(s, [&](int, int from, double v) {
                if (!own && from >= s) sum += z[s], own = true;
                if (!pb.target[from]) sum += v * z[from];
              });
              zNext[s] = own ? sum : sum + z[s];
            }
          }
          if (weighted) {
            double power = x[s];
            for (int j = 1; j <= J; ++j) power *= pb.R[s], d[j] += power;
          }
          if (!last) {
            double sum = 0.0;
            TV.Row(s, [&](int, int c, double v) { sum += v * x[c]; });
            y[s] = sum;
          }
        }
      };
      if (threads > 1) {
  #pragma omp parallel for schedule(static) num_threads(threads)
        for (long long b = 0; b < blocks; ++b) {
          if (target) gather.template operator()<true>(b);
          else gather.template operator()<false>(b);
        }
      } else {
        // The same sums on one thread, scattering along the rows of P.
        if (!last) std::fill(y.begin(), y.end(), 0.0);
        if (target && !last) std::fill(zNext.begin(), zNext.end(), 0.0);
        for (long long b = 0; b < blocks; ++b) {
          double* d = &partial[static_cast<size_t>(b) * D];
          std::fill(d, d + D, 0.0);
          const int end = static_cast<int>(std::min<long long>(n, (b + 1) * kRowBlock));
          for (int s = static_cast<int>(b * kRowBlock); s < end; ++s) {
            if (target) {
              const double zs = z[s];
              if (pb.target[s]) {
                d[0] += zs;
                if (!last) zNext[s] += zs;
              } else if (!last) {
                PV.Row(s, [&](int, int c, double v) { zNext[c] += v * zs; });
              }
            }
            const double xs = x[s];
            if (weighted) {
              double power = xs;
              for (int j = 1; j <= J; ++j) power *= pb.R[s], d[j] += power;
            }
            if (!last && xs != 0.0)
              PV.Row(s, [&](int, int c, double v) { y[c] += v * xs; });
          }
        }
      }
      if (weighted) {
        std::fill(dot.begin(), dot.end(), 0.0);
        for (long long b = 0; b < blocks; ++b)
          for (int j = 0; j < D; ++j) dot[j] += partial[static_cast<size_t>(b) * D + j];
        for (int i = 0; i < m; ++i) {
          const double w = weights.w[i];
          if (w == 0.0) continue;
          double* row = pb.moments + static_cast<size_t>(i) * J;
          for (int j = 1; j <= J; ++j) row[j - 1] += w * dot[j];
          if (target) pb.reach[i] += w * dot[0];
          if (pb.perState) {
            double* p = pb.perState + static_cast<size_t>(i) * n;
  #pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
            for (int s = 0; s < n; ++s) p[s] += w * x[s];
          }
        }
      }
      if (!last) {
        x.swap(y);
        if (target) z.swap(zNext);
      }
    }
  });
  pb.steps = G;
  return kTransientOk;
}
