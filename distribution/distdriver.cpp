#include "distdriver.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "bernsteindist.h"
#include "console.h"
#include "distmodel.h"
#include "kestrum.h"  // itsclass, nextalpha
#include "poisson.h"
#include "matrixloader.h"
#include "modelargs.h"
#include "modelinput.h"
#include "optionnumber.h"
#include "outofmemory.h"
#include "outputfile.h"
#include "resultformat.h"
#include "threads.h"

namespace {

enum { kDistOk = 0, kDistTooManySteps = 1, kDistNoMemory = 2 };

// Everything the command line sets, and the model it loads.
struct distrun {
  ModelArgs args;            // the shared model arguments
  double t = 1.0;
  std::vector<double> grid;  // the levels as the user gave them
  bool hasgrid = false;
  int n = -1;                // number of states once Q is loaded
  ModelData model;           // the model as loaded, R and P0 until they are taken
  CsrMatrix Q;               // built from the loaded triplets once loading is over
  cvec R, P0;
  std::vector<std::string> quantiles;  // -quantile: the probabilities as typed
  std::vector<double> probs;           // and their values
  bool survival = false;               // -survival: print Pr(reward > level)
};

// A loaded vector as the kernels' container; the loaded one is released.
void take_into(std::vector<double>& from, cvec& to) {
  to.init(static_cast<int>(from.size()));
  for (size_t i = 0; i < from.size(); i++) to[static_cast<int>(i)] = from[i];
  std::vector<double>().swap(from);
}

// Results deviating from [0, 1] by less than this are rounding and
// truncation noise and are printed clamped.
constexpr double kProbTolerance = 1e-6;

void usage(const char* program) {
  std::puts("Usage:");
  std::puts("With raw input data:");
  std::printf("  %s -raw <inputfile> -o <outfile> [options]\n", program);
  std::puts("With input given by the formalizm:");
  std::printf("  %s -formalizm Q=<q matr. file> R=<R vect. file> P0=... -o <outfile> [options]\n",
              program);
  std::puts("With PRISM's explicit files:");
  std::printf("  %s -prism <base> [-srew <file>] -o <outfile> [options]\n", program);
  std::fputs(DefaultValuesUsage({"R", "P0"}).c_str(), stdout);
  std::puts("Options:");
  std::puts("  -normalized: The reward levels are given and printed per unit of time");
  std::puts("  -time <t>: The reward accumulation time. Default: 1");
  std::puts("  -reward <r>: The reward level. Default: 1");
  std::puts("  -reward from=<rfrom> to=<rto> steps=<#steps>: Compute distribution in these points.");
  std::puts("  -survival: Print Pr(reward > level) instead of Pr(reward <= level)");
  std::puts("  -quantile <p1,p2,...>: The levels x with Pr(reward <= x) = p instead of -reward");
  PrintSharedOptionsUsage(ModelArgRules());
}

// Prints the message on standard output and gives the error status.
int fail(const char* message) {
  std::puts(message);
  std::fflush(stdout);
  return 1;
}
int fail(const std::string& message) { return fail(message.c_str()); }

bool starts(const char* arg, const char* prefix) {
  return std::strncmp(arg, prefix, std::strlen(prefix)) == 0;
}

// The number after "keyword=": the text from one character past the keyword,
// or nothing when the argument ends there.
const char* after(const char* arg, const char* keyword) {
  size_t skip = std::strlen(keyword) + 1;
  return std::strlen(arg) >= skip ? arg + skip : "";
}

// A reward level: a finite decimal number, the whole text.
bool read_level(const char* text, double* level) { return OptionReal(text, -HUGE_VAL, HUGE_VAL, level); }

std::string bad_level(const char*) { return "Bad reward level in option '-reward' (not a finite number)!"; }

// "-reward r" or "-reward from=a to=b steps=m"; i is at "-reward".
int parse_reward(int argc, char** argv, int& i, distrun& run) {
  if (i + 1 >= argc) return fail("Missing the argument(s) of option '-reward'!");
  const char* first = argv[++i];
  run.grid.clear();
  run.hasgrid = true;
  if (!starts(first, "from")) {
    double level = 0;
    if (!read_level(first, &level)) return fail(bad_level(first));
    run.grid.push_back(level);
    return 0;
  }
  if (i + 1 >= argc || !starts(argv[i + 1], "to"))
    return fail("Bad syntax in option '-reward' ('to' missing)!");
  const char* to = argv[++i];
  if (i + 1 >= argc || !starts(argv[i + 1], "steps"))
    return fail("Bad syntax in option '-reward' ('steps' missing)!");
  const char* steps = argv[++i];
  double a = 0, b = 0;
  if (!read_level(after(first, "from"), &a)) return fail(bad_level(after(first, "from")));
  if (!read_level(after(to, "to"), &b)) return fail(bad_level(after(to, "to")));
  long long count = 0;
  if (!OptionInteger(after(steps, "steps"), LLONG_MIN, LLONG_MAX, &count))
    return fail("Bad number of steps in option '-reward': '" + std::string(steps) +
                "' (a whole number from 1 to 1000000 is expected)!");
  if (count < 1) return fail("Bad syntax in option '-reward' (#steps must be at least 1)!");
  // Every level holds its own result line: a mistyped count must not exhaust memory.
  if (count > 1000000)
    return fail("Bad number of steps in option '-reward': '" + std::string(steps) +
                "' (a whole number from 1 to 1000000 is expected)!");
  const int m = static_cast<int>(count);
  for (int k = 0; k < m; k++) run.grid.push_back(m == 1 ? a : (b - a) * k / (m - 1) + a);
  return 0;
}

// "-quantile p1,p2,…": probabilities strictly between 0 and 1; i is at
// "-quantile". A later -quantile replaces the list of an earlier one.
int parse_quantiles(int argc, char** argv, int& i, distrun& run) {
  if (i + 1 >= argc) return fail("Missing the argument of option '-quantile'!");
  std::string list = argv[++i];
  run.quantiles.clear();
  run.probs.clear();
  size_t from = 0;
  for (;;) {
    size_t comma = list.find(',', from);
    std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    char* end = nullptr;
    double p = std::strtod(item.c_str(), &end);
    if (item.empty() || *end != '\0' || !(p > 0.0 && p < 1.0)) {
      std::printf("Bad probability '%s' in option '-quantile': give numbers between 0 and 1, "
                  "separated by commas!\n", item.c_str());
      std::fflush(stdout);
      return 1;
    }
    run.quantiles.push_back(item);
    run.probs.push_back(p);
    if (comma == std::string::npos) return 0;
    from = comma + 1;
  }
}

// The options of kestrum and mirelt beside the shared ones: -time t (a
// single time) and the reward levels.
bool own_option(int argc, char** argv, int* i, int* status, distrun& run) {
  if (std::strcmp(argv[*i], "-time") == 0) {
    if (*i + 1 >= argc) {
      *status = fail("Missing the argument of option '-time'!");
      return true;
    }
    // A time that is not positive is refused once the options are read.
    if (!OptionReal(argv[++*i], -HUGE_VAL, HUGE_VAL, &run.t)) {
      std::printf("Bad time in option '-time': '%s' is not a finite number!\n", argv[*i]);
      std::fflush(stdout);
      *status = 1;
    }
    ++*i;
    return true;
  }
  if (std::strcmp(argv[*i], "-reward") == 0) {
    *status = parse_reward(argc, argv, *i, run);
    ++*i;
    return true;
  }
  if (std::strcmp(argv[*i], "-quantile") == 0) {
    *status = parse_quantiles(argc, argv, *i, run);
    ++*i;
    return true;
  }
  if (std::strcmp(argv[*i], "-survival") == 0) {
    run.survival = true;
    ++*i;
    return true;
  }
  return false;
}

int parse_options(int argc, char** argv, distrun& run) {
  ModelArgRules rules;
  rules.vectors = {"R", "P0"};
  rules.timeGrid = false;
  rules.prismGivesMatrix = false;  // PRISM's files are read after the other inputs
  rules.vectorBeforeMatrix = [](const std::string& name, const std::string&) {
    return "The generator must be given before the vectors: 'Q=' must precede '" + name + "='!";
  };
  rules.missingMatrix = "Missing model input: give '-raw <file>' or '-formalizm Q=<file>'!";
  rules.ownOption = [&run](int c, char** v, int* i, int* status) {
    return own_option(c, v, i, status, run);
  };
  return ParseModelArgs(argc, argv, rules, run.args);
}

// The inputs in command-line order, PRISM's files last; the generator is
// compressed and its triplets released.
int load_model(distrun& run) {
  ModelInputRules rules;
  rules.prismLast = true;
  if (LoadModelInput(run.args, rules, run.model) != 0) return 1;
  run.n = run.model.Q.n;
  if (run.n > 0) buildGenerator(std::move(run.model.Q), run.Q);
  run.model.Q = TripletMatrix();
  return 0;
}

// The initial distribution as brevan takes it: no negative or non-finite
// entry, a positive sum, normalized to 1 (with a notice) when the sum is
// not 1 already.
int check_start(cvec& P0) {
  double total = 0.0;
  for (int s = 0; s < P0.length(); s++) {
    if (!std::isfinite(P0[s]) || P0[s] < 0) {
      std::printf("The initial probability of state %d is %s (%g)!\n", s,
                  std::isfinite(P0[s]) ? "negative" : "not a finite number", P0[s]);
      std::fflush(stdout);
      return 1;
    }
    total += P0[s];
  }
  if (total == 0.0) return fail("The initial distribution P0 sums to 0!");
  if (!std::isfinite(total)) return fail("The initial distribution P0 does not have a finite sum!");
  // Decimal entries that sum to 1 may miss it by a few roundings: no notice.
  if (std::fabs(total - 1.0) > 1e-12) {
    std::printf("Notice: the initial distribution P0 sums to %.17g; it is normalized to 1.\n", total);
    std::fflush(stdout);
  }
  if (total != 1.0)
    for (int s = 0; s < P0.length(); s++) P0[s] /= total;
  return 0;
}

// Defaults for what the command line left out, then the checks that keep the
// kernels away from undefined lengths.
int complete_model(distrun& run) {
  if (run.n < 0) return fail("Missing model input: give '-raw <file>' or '-formalizm Q=<file>'!");
  if (run.n < 1) return fail("The generator matrix Q has no states!");
  if (!(run.t > 0)) return fail("The reward accumulation time must be positive!");
  if (!run.hasgrid) run.grid.assign(1, 1.0);
  for (const char* name : {"R", "P0"})
    if (!run.model.has(name)) FillDefault(run.model, name, run.n);
  for (const char* name : {"R", "P0"}) {
    const std::string wrong = WrongLength(run.model, name, run.n, "elements");
    if (!wrong.empty()) return fail(wrong);
  }
  take_into(run.model.vectors["R"], run.R);
  take_into(run.model.vectors["P0"], run.P0);
  if (!run.quantiles.empty() && run.hasgrid)
    return fail("The options '-quantile' and '-reward' exclude each other!");
  return check_start(run.P0);
}

// The non-zero elements in the dense matrix's format: a large model's N^2
// zeros would bury them.
void print_generator(const CsrMatrix& Q) {
  for (int i = 0; i < Q.n; i++)
    for (int e = Q.ptr[i]; e < Q.ptr[i + 1]; e++)
      if (Q.Value(i, e) != 0.0) std::printf("\n(%d, %d) %.12f", i, Q.col[e], Q.Value(i, e));
}

void print_model(const distrun& run) {
  std::puts("Matrix Q:");
  print_generator(run.Q);
  std::puts("--------------------------\nVector R:");
  run.R.print();
  std::puts("--------------------------\nVector P0:");
  run.P0.print();
  std::puts("");
  std::fflush(stdout);
}

double physical_memory() {
  double have = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
  return have > 0 ? have : INFINITY;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report_point(size_t i, double p, std::chrono::steady_clock::time_point start) {
  std::fprintf(stderr, "  point %d ready (p=%g), %.2f s elapsed.\n", static_cast<int>(i) + 1, p,
               seconds_since(start));
  std::fflush(stderr);
}

// A line every ten seconds while the stable recursion runs over the jumps.
struct passclock {
  std::chrono::steady_clock::time_point start, last;
};
void report_jumps(void* context, int done, int total) {
  passclock& c = *static_cast<passclock*>(context);
  auto now = std::chrono::steady_clock::now();
  if (std::chrono::duration<double>(now - c.last).count() < 10.0) return;
  c.last = now;
  std::fprintf(stderr, "  stable recursion: jump %d of %d, %.2f s elapsed.\n", done, total,
               seconds_since(c.start));
  std::fflush(stderr);
}

// Evaluates levels (per unit of time) by the kernel where its recursion is
// worth running and its value is sound, by the stable recursion elsewhere
// (in one pass for all of those levels, since its coefficients do not depend
// on the level). F and its complement C = 1 - F are both kept to a relative
// accuracy: the driver prints either, and the quantiles search on the
// smaller.
struct evaluator {
  const distrun& run;
  const cvec& classes;
  double q;
  distkernel kernel;
  distgrowth growth;
  double stableneed;  // bytes of the stable recursion's coefficients
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  int levels = 0, stable = 0;  // evaluated, and of them by the stable recursion
  bool toobig = false;         // the stable recursion would not fit in memory

  // report (when given) is called with the index and F of every level ready.
  void evaluate(const std::vector<double>& ys, std::vector<double>& F, std::vector<double>& C,
                void (*report)(size_t, double, const evaluator&) = nullptr) {
    size_t count = ys.size();
    F.assign(count, 0.0);
    C.assign(count, 0.0);
    double lambda = q * run.t;
    std::vector<size_t> rest;  // the levels left to the stable recursion
    for (size_t i = 0; i < count; i++) {
      levels++;
      double g = growth(classes, lambda, ys[i]);
      if (g > kMaxGrowth) {
        rest.push_back(i);
        continue;
      }
      double roundoff = 0.0;
      double p = kernel(run.Q, run.R, classes, run.P0, run.t, ys[i], q, &roundoff);
      // Outside the rates the kernels return 0 or 1 exactly.
      bool exact = !(ys[i] >= 0) || !(ys[i] < classes[0]) || ys[i] < classes[classes.length() - 1];
      if (!std::isnan(ys[i]) && !exact && !kernelresultsound(p, kernelerror(roundoff, g))) {
        rest.push_back(i);
        continue;
      }
      F[i] = p;
      C[i] = 1.0 - p;
      if (report) report(i, p, *this);
    }
    if (rest.empty()) return;
    stable += static_cast<int>(rest.size());
    if (stableneed > physical_memory()) {
      toobig = true;
      return;
    }
    std::vector<double> sy(rest.size()), sF(rest.size()), sC(rest.size());
    for (size_t r = 0; r < rest.size(); r++) sy[r] = ys[rest[r]];
    passclock clock{start, start};
    distprogress progress{report_jumps, &clock};
    bernsteindist_levels(run.Q, run.R, classes, run.P0, run.t, q, static_cast<int>(rest.size()),
                         sy.data(), sF.data(), &progress, sC.data());
    for (size_t r = 0; r < rest.size(); r++) {
      F[rest[r]] = sF[r];
      C[rest[r]] = sC[r];
      if (report) report(rest[r], sF[r], *this);
    }
  }

  // F(y) and C(y) of one level.
  void at(double y, double& f, double& c) {
    std::vector<double> F, C;
    evaluate({y}, F, C);
    f = F[0];
    c = C[0];
  }
};

void refuse_memory(const distrun& run, double lambda, double need) {
  std::printf("Not enough memory for %d states at q*t = %g: the coefficients take %.0f MB, the "
              "machine has %.0f MB!\n", run.n, lambda, need / 1048576, physical_memory() / 1048576);
  std::fflush(stdout);
}

// What a run settles before its levels are evaluated: the reward classes,
// the rate, q*t and the memory the coefficients take.
struct distplan {
  cvec classes;
  double q = 0.0, lambda = 0.0;
  double stableneed = 0.0, need = 0.0;
};

// Uniformizes the model (Q becomes P = I + Q/q) and keeps the states the
// sums reach. kDistOk, or why the run cannot be done: no truncation point,
// or more memory than the machine has.
int prepare(distrun& run, distgrowth growth, int (*kernelvectors)(const cvec& classes),
            distplan& plan) {
  cvec& classes = plan.classes;
  double q = plan.q = preproc(run.Q, run.R, classes);
  double lambda = q * run.t;
  // Without transitions q is 0 and q*t is 0 for every time, infinite or not.
  if (q == 0.0) lambda = 0.0;
  plan.lambda = lambda;
  // The truncation point must exist: a step count beyond any int (or an
  // infinite q*t) cannot be summed. The stable recursion may sum the most.
  int G = bernsteinjumps(lambda);
  if (G < 0) return kDistTooManySteps;
  // States beyond G jumps from the start take no part in the sums: dropping
  // them (and their rates) shrinks the coefficients of a run from one corner.
  int states = keepreachable(run.Q, run.R, run.P0, classes, G);
  // The coefficients each evaluation keeps: the kernel's own (kestrum one
  // vector per class and Poisson term, mirelt two per term whatever the
  // classes) and those of the stable recursion (one per piece between two
  // rates and Poisson term). The levels the kernel is not trusted with
  // beforehand need the stable recursion; more than the machine has would
  // only thrash, so say so first.
  int Gk = gettail(lambda, kKernelTail);
  double kernelneed = 8.0 * kernelvectors(classes) * (Gk + 1.0) * states;
  plan.stableneed = bernsteinbytes(run.Q, run.P0, classes.length() - 1, G);
  bool bykernel = !run.quantiles.empty(), bystable = !run.quantiles.empty();
  for (double level : run.grid) {
    double y = placelevel(level, run.t, run.args.normalized, classes);
    (growth(classes, lambda, y) > kMaxGrowth ? bystable : bykernel) = true;
  }
  plan.need = std::fmax(bykernel ? kernelneed : 0.0, bystable ? plan.stableneed : 0.0);
  if (plan.need > physical_memory()) return kDistNoMemory;
  return kDistOk;
}

// The refusal of a run prepare() found impossible: 1 once it is printed, 0
// when the run can go on.
int refuse_plan(const distrun& run, int status, const distplan& plan) {
  switch (status) {
    case kDistTooManySteps:
      std::printf("The number of uniformization steps for q*t = %g is beyond %d!\n", plan.lambda,
                  2147483647);
      std::fflush(stdout);
      return 1;
    case kDistNoMemory:
      refuse_memory(run, plan.lambda, plan.need);
      return 1;
  }
  return 0;
}

void report_level(size_t i, double p, const evaluator& e) { report_point(i, p, e.start); }

void notice_stable(const evaluator& e, const char* program) {
  if (e.stable == 0) return;
  std::fprintf(stderr, "Notice: the %s recursion could lose accuracy at q*t = %g for %d of %d "
               "levels; their values come from the stable recursion.\n",
               program, e.q * e.run.t, e.stable, e.levels);
  std::fflush(stderr);
}

// Pr(reward / t = c_k) for every class: the chain stays in the class of its
// start state all the time, alpha of n jumps summed over the Poisson terms.
std::vector<double> class_atoms(const distrun& run, const cvec& classes, double q) {
  double lambda = q * run.t;
  int G = bernsteinjumps(lambda);
  std::vector<double> atom(classes.length(), 0.0);
  std::vector<int> cls(run.R.length());
  for (int s = 0; s < run.R.length(); s++) cls[s] = itsclass(s, run.R, classes);
  cvec alpha(run.Q.n), next(run.Q.n);
  for (int s = 0; s < run.Q.n; s++) alpha[s] = 1.0;
  for (int n = 0; n <= G; n++) {
    if (n > 0) {
      nextalpha(alpha, run.Q, run.R, next);
      std::swap(alpha.v, next.v);
    }
    double w = PoissonWeight(lambda, n);
    for (int s = 0; s < run.Q.n; s++)
      if (run.P0[s] != 0.0) atom[cls[s]] += w * run.P0[s] * alpha[s];
  }
  return atom;
}

// E[reward accumulated in [0, t]] / t = sum over n of Pr(N > n) (P0 P^n R) / (q t),
// N ~ Poisson(q t): the holding time before jump n + 1 that falls in [0, t].
double mean_rate(const distrun& run, double q) {
  const CsrMatrix& P = run.Q;
  double lambda = q * run.t;
  std::vector<double> pi(run.P0.v, run.P0.v + P.n), next(P.n);
  auto reward = [&]() {
    double s = 0.0;
    for (int i = 0; i < P.n; i++) s += pi[i] * run.R[i];
    return s;
  };
  if (!(lambda > 0)) return reward();
  std::vector<double> tail;
  int G = gettail(lambda, 1e-12);
  poissontails(lambda, G, tail);
  double sum = 0.0;
  for (int n = 0; n <= G; n++) {
    sum += tail[n] * reward();
    std::fill(next.begin(), next.end(), 0.0);
    for (int i = 0; i < P.n; i++)
      for (int e = P.ptr[i]; e < P.ptr[i + 1]; e++) next[P.col[e]] += pi[i] * P.Value(i, e);
    pi.swap(next);
  }
  return sum / lambda;
}

// x with Pr(Z <= x) = u for a standard normal Z, 0 < u <= 1/2: a rational
// start (relative error 1e-9) and one Halley step on erfc. -inf for u = 0.
double probit(double u) {
  if (!(u > 0)) return -INFINITY;
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                             1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01, -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                             3.754408661907416e+00};
  double x;
  if (u < 0.02425) {
    double s = std::sqrt(-2 * std::log(u));
    x = (((((c[0] * s + c[1]) * s + c[2]) * s + c[3]) * s + c[4]) * s + c[5]) /
        ((((d[0] * s + d[1]) * s + d[2]) * s + d[3]) * s + 1);
  } else {
    double s = u - 0.5, r = s * s;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * s /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  }
  double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - u;
  double v = e * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
  return x - v / (1 + x * v / 2);
}

// The smallest level y (per unit of time) with Pr(reward / t <= y) >= p. The
// distribution function rises from the atom at the smallest rate to 1 at
// the largest, smooth between neighbouring rates and jumping by an atom at
// each. The search keeps a bracket a < y <= b with F(a) < p <= F(b-) and
// places its probes by false position (Anderson-Bjorck) on the probit of F;
// a probe falls on the rate inside the bracket nearest to it as long as the
// bracket holds one with an atom that matters, so that a jump straddling p
// is found. The atoms come
// from one pass of the probabilities of staying in a class.
struct quantilesearch {
  evaluator& e;
  const cvec& c;
  const std::vector<double>& atom;
  double mean;  // E[reward] / t: the first probe
  int evaluations = 0;

  // The probit of F(y), minus that of p: close to linear in y over the bulk
  // of most distributions of a sum of many holding times, and in their tails.
  // From F where F is at most one half, from 1 - F above.
  static double probit_of(double f, double comp) { return f <= 0.5 ? probit(f) : -probit(comp); }
  double h(double p, double f, double comp) const { return probit_of(f, comp) - probit_of(p, 1 - p); }

  double find(double p) {
    int K = c.length();
    double lo = c[K - 1], hi = c[0];
    // F at the smallest rate is its atom: below it the reward cannot stay.
    double f = atom[K - 1], comp = 1.0 - atom[K - 1];
    if (K == 1 || f >= p) return lo;
    // F(hi-) = 1 - atom at hi.
    if (atom[0] > 1.0 - p) return hi;
    double a = lo, ga = h(p, f, comp);
    double b = hi, gb = h(p, 1.0 - atom[0], atom[0]);
    int side = 0;  // which end the last probe moved (Anderson-Bjorck)
    double y1 = 0, g1 = 0, y2 = 0, g2 = 0;  // the last two probes with a finite probit
    int finite = 0;
    bool first = true;
    for (int it = 0; it < 200; it++) {
      double tol = 1e-10 * std::fmax(std::fabs(a), std::fabs(b));
      if (b - a <= 2 * tol) return b;
      double y;
      if (std::isfinite(ga) && std::isfinite(gb) && gb > ga) {
        y = a + (b - a) * (-ga) / (gb - ga);
      } else if (finite == 2 && g2 != g1) {
        // An end where F is 0 or 1 to the last digit: the secant through
        // the last two probes
        // if it falls inside; beyond an end, the root lies close to that
        // end: an eighth of the bracket from it.
        y = y2 - g2 * (y2 - y1) / (g2 - g1);
        if (y <= a) y = a + 0.125 * (b - a);
        if (y >= b) y = b - 0.125 * (b - a);
      } else {
        y = 0.5 * (a + b);
      }
      // A probe closer than tol to an end is moved to tol from it: once the
      // probes close in on x from one side, the next one lands beyond it and
      // the bracket collapses.
      // The first probe at the mean: in the bulk, whatever the ends give.
      if (first && mean > a && mean < b) y = mean;
      first = false;
      y = std::fmin(std::fmax(y, a + tol), b - tol);
      // A rate strictly inside the bracket whose atom could hold p: probe the
      // one nearest to y. Smaller atoms leave F nearly continuous.
      int nearest = -1;
      const double significant = 1e-3 * std::fmin(p, 1 - p);
      for (int k = 0; k < K; k++)
        if (c[k] > a && c[k] < b && atom[k] > significant &&
            (nearest < 0 || std::fabs(c[k] - y) < std::fabs(c[nearest] - y)))
          nearest = k;
      double atomy = 0.0;
      if (nearest >= 0) {
        y = c[nearest];
        atomy = atom[nearest];
      }
      e.at(y, f, comp);
      evaluations++;
      double fminus = f - atomy, compminus = comp + atomy;  // F(y-) and 1 - F(y-)
      double gy = h(p, f, comp);
      if (std::isfinite(gy)) {
        y1 = y2, g1 = g2, y2 = y, g2 = gy;
        finite = std::min(finite + 1, 2);
      }
      // An end kept twice has its value scaled down (Anderson-Bjorck), so
      // that the probes come in from both sides.
      if (fminus >= p) {
        double g = h(p, fminus, compminus), m = 1 - g / gb;
        if (side == 1) ga *= m > 0 ? m : 0.5;
        b = y;
        gb = g;
        side = 1;
      } else if (f >= p) {
        return y;  // the jump at this rate straddles p
      } else {
        double g = h(p, f, comp), m = 1 - g / ga;
        if (side == -1) gb *= m > 0 ? m : 0.5;
        a = y;
        ga = g;
        side = -1;
      }
    }
    return b;
  }
};

std::string format_number(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  return text;
}

// The levels of the probabilities, in the user's units (per unit of time
// with -normalized); fewer when the stable recursion would not fit (e.toobig).
std::vector<double> find_quantiles(const distrun& run, evaluator& e, const cvec& classes, double q) {
  std::vector<double> atom = class_atoms(run, classes, q);
  quantilesearch search{e, classes, atom, mean_rate(run, q)};
  std::vector<double> xs;
  for (size_t i = 0; i < run.probs.size(); i++) {
    int before = search.evaluations;
    double y = search.find(run.probs[i]);
    if (e.toobig) break;
    double x = run.args.normalized ? y : y * run.t;
    std::fprintf(stderr, "  quantile %d ready (x=%g, %d level evaluations), %.2f s elapsed.\n",
                 static_cast<int>(i) + 1, x, search.evaluations - before, seconds_since(e.start));
    std::fflush(stderr);
    xs.push_back(x);
  }
  return xs;
}

// The quantile lines: the time, the probability as the user gave it and the
// level.
int run_quantiles(std::FILE* out, const distrun& run, evaluator& e, const cvec& classes, double q,
                  const char* program) {
  const int digits = run.args.format.precision > 0 ? run.args.format.precision : 6;
  const int xdigits = run.args.format.precision > 0 ? run.args.format.precision : 10;
  std::vector<std::string> lines;
  const std::vector<double> xs = find_quantiles(run, e, classes, q);
  for (size_t i = 0; i < xs.size(); i++) {
    const char* sep = run.args.format.csv ? "," : "\t";
    lines.push_back(format_number(run.t, digits) + sep + run.quantiles[i] + sep + format_number(xs[i], xdigits));
  }
  notice_stable(e, program);
  if (e.toobig) return 1;
  if (run.args.format.csv) std::fputs("t,p,x\n", out);
  for (const std::string& line : lines) {
    std::fprintf(out, "%s\n", line.c_str());
    std::fflush(out);
  }
  return 0;
}

// The level as the user gave it, a tab, the probability (Pr(reward > level)
// with -survival); with -csv a header and the time, the level and the
// probability on each row.
void write_results(std::FILE* out, const distrun& run, const std::vector<double>& F,
                   const std::vector<double>& C) {
  const int digits = run.args.format.precision > 0 ? run.args.format.precision : 6;
  if (run.args.format.csv) std::fputs(run.survival ? "t,level,1-F\n" : "t,level,F\n", out);
  for (size_t i = 0; i < F.size(); i++) {
    double v = run.survival ? C[i] : F[i];
    // Within the tolerance a value outside [0, 1] is noise: print the bound.
    if (v < 0 && v >= -kProbTolerance) v = 0;
    if (v > 1 && v <= 1 + kProbTolerance) v = 1;
    if (run.args.format.csv)
      std::fprintf(out, "%.*g,%.*g,%.*g\n", digits, run.t, digits, run.grid[i], digits, v);
    else
      std::fprintf(out, "%.*g\t%.*g\n", digits, run.grid[i], digits, v);
    std::fflush(out);
  }
}

}  // namespace

int distmain(int argc, char** argv, const char* program, distkernel kernel, distgrowth growth,
             int (*kernelvectors)(const cvec& classes)) {
  ExitCleanlyWhenOutOfMemory();
  if (argc <= 1) {
    usage(program);
    return 1;
  }
  for (int i = 1; i < argc; i++)
    if (IsHelpOption(argv[i])) {
      usage(program);
      return 0;
    }
  distrun run;
  int status = parse_options(argc, argv, run);
  if (status == 0) status = load_model(run);
  if (status != 0) return status;
  status = complete_model(run);
  if (status != 0) return status;
  if (run.args.echo) print_model(run);
  if (run.args.test) return 0;
  SetThreadCount(run.args.threads);
  std::fputs("Starting Markov reward model analysis...\n", stderr);
  std::fflush(stderr);
  distplan plan;
  if (refuse_plan(run, prepare(run, growth, kernelvectors, plan), plan)) return 1;
  const cvec& classes = plan.classes;
  const double q = plan.q, lambda = plan.lambda, stableneed = plan.stableneed;
  // The output file is opened once the model has passed preproc's checks but
  // before the long computation, so that a bad path costs no time.
  // It replaces the old file only once the results are complete.
  std::FILE* out = stdout;
  OutputFile file;
  if (run.args.haveOut) {
    std::string why;
    out = file.Open(run.args.outFile, ModelInputFiles(run.args), &why);
    if (out == nullptr) {
      std::printf("Can not open output file '%s'! (%s)\n", run.args.outFile.c_str(), why.c_str());
      std::fflush(stdout);
      return 1;
    }
  }
  evaluator e{run, classes, q, kernel, growth, stableneed};
  try {
    if (!run.quantiles.empty()) {
      if (run_quantiles(out, run, e, classes, q, program) != 0) {
        refuse_memory(run, lambda, stableneed);
        return 1;
      }
    } else {
      std::vector<double> ys(run.grid.size()), F, C;
      for (size_t i = 0; i < ys.size(); i++)
        ys[i] = placelevel(run.grid[i], run.t, run.args.normalized, classes);
      e.evaluate(ys, F, C, report_level);
      notice_stable(e, program);
      if (e.toobig) {
        refuse_memory(run, lambda, stableneed);
        return 1;
      }
      write_results(out, run, F, C);
    }
  } catch (const std::bad_alloc&) {
    std::printf("Not enough memory for %d states at q*t = %g!\n", run.n, lambda);
    std::fflush(stdout);
    return 1;
  }
  if (run.args.haveOut && !file.Commit()) {
    std::printf("Can not write output file '%s'!\n", run.args.outFile.c_str());
    std::fflush(stdout);
    return 1;
  }
  return run.args.haveOut ? 0 : CheckStandardOutput();
}

namespace {

// The host's run: the model completed and prepared as the program does it,
// then the levels evaluated or, with probabilities, the quantiles found.
int host_run(CsrMatrix& Q, const cvec& R, const cvec& P0, double t, const std::vector<double>& levels,
             const std::vector<double>& probs, bool normalized, const char* program, distkernel kernel,
             distgrowth growth, int (*kernelvectors)(const cvec& classes), std::vector<double>& out) {
  distrun run;
  run.n = Q.n;
  run.Q = std::move(Q);
  for (auto [name, v] : {std::pair<const char*, const cvec*>{"R", &R}, {"P0", &P0}})
    for (int i = 0; i < v->length(); i++) run.model.vectors[name].push_back((*v)[i]);
  run.t = t;
  run.grid = levels;
  run.hasgrid = probs.empty();
  run.probs = probs;
  for (double p : probs) {
    if (!(p > 0.0 && p < 1.0)) {
      std::printf("Bad probability '%g' in option '-quantile': give numbers between 0 and 1, "
                  "separated by commas!\n", p);
      std::fflush(stdout);
      return 1;
    }
    run.quantiles.push_back(std::to_string(p));
  }
  run.args.normalized = normalized;
  if (int status = complete_model(run)) return status;
  distplan plan;
  if (refuse_plan(run, prepare(run, growth, kernelvectors, plan), plan)) return 1;
  evaluator e{run, plan.classes, plan.q, kernel, growth, plan.stableneed};
  if (!probs.empty()) {
    out = find_quantiles(run, e, plan.classes, plan.q);
  } else {
    std::vector<double> ys(levels.size()), C;
    for (size_t i = 0; i < ys.size(); i++)
      ys[i] = placelevel(levels[i], t, normalized, plan.classes);
    e.evaluate(ys, out, C);
    // Within the tolerance a value outside [0, 1] is noise: the bound.
    for (double& v : out) {
      if (v < 0 && v >= -kProbTolerance) v = 0;
      if (v > 1 && v <= 1 + kProbTolerance) v = 1;
    }
  }
  notice_stable(e, program);
  if (e.toobig) {
    refuse_memory(run, plan.lambda, plan.stableneed);
    return 1;
  }
  return 0;
}

}  // namespace

int distlevels(CsrMatrix& Q, const cvec& R, const cvec& P0, double t,
               const std::vector<double>& levels, bool normalized, const char* program,
               distkernel kernel, distgrowth growth, int (*kernelvectors)(const cvec& classes),
               std::vector<double>& F) {
  return host_run(Q, R, P0, t, levels, {}, normalized, program, kernel, growth, kernelvectors, F);
}

int distquantiles(CsrMatrix& Q, const cvec& R, const cvec& P0, double t,
                  const std::vector<double>& probs, bool normalized, const char* program,
                  distkernel kernel, distgrowth growth, int (*kernelvectors)(const cvec& classes),
                  std::vector<double>& X) {
  if (probs.empty()) {
    X.clear();
    return 0;
  }
  return host_run(Q, R, P0, t, {}, probs, normalized, program, kernel, growth, kernelvectors, X);
}
