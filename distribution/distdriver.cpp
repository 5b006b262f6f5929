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
#include "distmodel.h"
#include "kestrum.h"  // getN
#include "matrixloader.h"
#include "modelargs.h"
#include "optionnumber.h"
#include "outofmemory.h"
#include "outputfile.h"
#include "resultformat.h"

namespace {

// Everything the command line sets, and the model it loads.
struct distrun {
  ModelArgs args;            // the shared model arguments
  double t = 1.0;
  std::vector<double> grid;  // the levels as the user gave them
  bool hasgrid = false;
  int n = -1;                // number of states once Q is loaded
  TripletMatrix Qt;          // the generator as loaded
  CsrMatrix Q;               // built from Qt once loading is over
  cvec R, P0;
  bool hasR = false, hasP0 = false;
  fullvector loadR, loadP0;  // what the loader fills; copied into R and P0
};

// The loader's vector as the kernels' container.
void copy_into(const fullvector& from, cvec& to) {
  to.init(from.n);
  for (int i = 0; i < from.n; i++) to[i] = from[i];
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
  std::puts("  default values:");
  std::puts("     Q: no default value, mandatory input");
  std::puts("     R: vector of ones");
  std::puts("     P0: steady state distribution");
  std::puts("Options:");
  std::puts("  -normalized: If given, results will be normalized by the time");
  std::puts("  -time <t>: The reward accumulation time. Default: 1");
  std::puts("  -reward <r>: The reward level. Default: 1");
  std::puts("  -reward from=<rfrom> to=<rto> steps=<#steps>: Compute distribution in these points.");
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

// "Q=", "R=" or "P0=": the generator sizes the vectors that follow it.
void load_definition(const ModelInput& in, distrun& run, MireltMatrixLoader& loader) {
  if (in.name == "Q") {
    loader.addMatrix("Q", &run.Qt);
    loader.loadMatrix("Q", in.file);
    run.n = run.Qt.n;
    return;
  }
  bool isR = in.name == "R";
  fullvector& v = isR ? run.loadR : run.loadP0;
  v.init(run.n);
  loader.addVector(in.name, &v);
  loader.loadVector(in.name, in.file);
  copy_into(v, isR ? run.R : run.P0);
  (isR ? run.hasR : run.hasP0) = true;
}

// "-raw file": the raw file sizes and fills Q, R and P0 itself.
void load_raw(const std::string& file, distrun& run, MireltMatrixLoader& loader) {
  run.loadR.init(0);
  run.loadP0.init(0);
  loader.addMatrix("Q", &run.Qt);
  loader.addVector("R", &run.loadR);
  loader.addVector("P0", &run.loadP0);
  loader.loadMatricesFromRaw(file);
  copy_into(run.loadR, run.R);
  copy_into(run.loadP0, run.P0);
  run.n = run.Qt.n;
  // A raw file without R or P0 gets the same defaults as formalism input.
  run.hasR = run.R.length() > 0;
  run.hasP0 = run.P0.length() > 0;
}

// "-prism base": PRISM's explicit files; R and P0 where the files give them.
int load_prism(const std::string& base, distrun& run, MireltMatrixLoader& loader) {
  PrismModel model;
  std::string message;
  if (ReadPrismModel(base, run.args.srew, model, message) != 0) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  for (const std::string& notice : model.notices) std::puts(notice.c_str());
  loader.addMatrix("Q", &run.Qt);
  if (loader.loadTransitions("Q", model.states, model.transitions) != 0) return 1;
  run.n = run.Qt.n;
  run.hasR = model.hasRewards;
  run.hasP0 = model.hasInit;
  run.R.init(run.n);
  run.P0.init(run.n);
  for (int i = 0; i < run.n; i++) run.R[i] = model.R[i], run.P0[i] = model.P0[i];
  return 0;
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

// The inputs in command-line order, PRISM's files last.
int load_model(distrun& run, MireltMatrixLoader& loader) {
  for (const ModelInput& in : run.args.inputs) {
    if (in.kind == ModelInput::kRaw) load_raw(in.file, run, loader);
    if (in.kind == ModelInput::kDefinition) load_definition(in, run, loader);
  }
  for (const ModelInput& in : run.args.inputs)
    if (in.kind == ModelInput::kPrism && load_prism(in.file, run, loader) != 0) return 1;
  return 0;
}

// Defaults for what the command line left out, then the checks that keep the
// kernels away from undefined lengths.
int complete_model(distrun& run) {
  if (run.n < 0) return fail("Missing model input: give '-raw <file>' or '-formalizm Q=<file>'!");
  if (run.n < 1) return fail("The generator matrix Q has no states!");
  if (!(run.t > 0)) return fail("The reward accumulation time must be positive!");
  if (!run.hasgrid) run.grid.assign(1, 1.0);
  if (!run.hasR) {
    run.R.init(run.n);
    for (int i = 0; i < run.n; i++) run.R[i] = 1.0;
  }
  if (!run.hasP0) {
    run.P0.init(run.n);
    run.P0[0] = 1.0;
    NoticeStartInState0();
  }
  char message[160];
  const char* names[2] = {"R", "P0"};
  const cvec* vectors[2] = {&run.R, &run.P0};
  for (int k = 0; k < 2; k++) {
    if (vectors[k]->length() == run.n) continue;
    std::snprintf(message, sizeof message, "Vector %s has %d elements, but the model has %d states!",
                  names[k], vectors[k]->length(), run.n);
    return fail(message);
  }
  return 0;
}

// Every element, zeros included, as the dense matrix prints itself.
void print_generator(const CsrMatrix& Q) {
  std::vector<double> row(Q.n);
  for (int i = 0; i < Q.n; i++) {
    std::fill(row.begin(), row.end(), 0.0);
    for (int e = Q.ptr[i]; e < Q.ptr[i + 1]; e++) row[Q.col[e]] = Q.val[e];
    for (int j = 0; j < Q.n; j++) std::printf("\n(%d, %d) %.12f", i, j, row[j]);
  }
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

// One value per level; the kernels receive the level per unit of time. The
// kernel's recursion cancels terms that grow with q·t and with the level's
// distance from the rates: it runs where its expected error growth is small
// and its own rounding estimate confirms the result; every other level comes
// from the stable recursion, in one pass for all of them since its
// coefficients do not depend on the level.
std::vector<double> compute(const distrun& run, const cvec& classes, double q, distkernel kernel,
                            distgrowth growth, const char* program) {
  auto start = std::chrono::steady_clock::now();
  size_t count = run.grid.size();
  std::vector<double> levels(count), p(count);
  for (size_t i = 0; i < count; i++)
    levels[i] = placelevel(run.grid[i], run.t, run.args.normalized, classes);
  double lambda = q * run.t;
  std::vector<size_t> rest;  // the levels left to the stable recursion
  for (size_t i = 0; i < count; i++) {
    if (growth(classes, lambda, levels[i]) > kMaxGrowth) {
      rest.push_back(i);
      continue;
    }
    double roundoff = 0.0;
    p[i] = kernel(run.Q, run.R, classes, run.P0, run.t, levels[i], q, &roundoff);
    if (!std::isnan(levels[i]) && !kernelresultsound(p[i], roundoff)) {
      rest.push_back(i);
      continue;
    }
    report_point(i, p[i], start);
  }
  if (rest.empty()) return p;
  std::fprintf(stderr, "Notice: the %s recursion could lose accuracy at q*t = %g for %d of %d "
               "levels; their values come from the stable recursion.\n",
               program, lambda, static_cast<int>(rest.size()), static_cast<int>(count));
  std::fflush(stderr);
  std::vector<double> ys(rest.size()), out(rest.size());
  for (size_t r = 0; r < rest.size(); r++) ys[r] = levels[rest[r]];
  passclock clock{start, start};
  distprogress progress{report_jumps, &clock};
  bernsteindist_levels(run.Q, run.R, classes, run.P0, run.t, q, static_cast<int>(rest.size()),
                       ys.data(), out.data(), &progress);
  for (size_t r = 0; r < rest.size(); r++) {
    p[rest[r]] = out[r];
    report_point(rest[r], out[r], start);
  }
  return p;
}

// The level as the user gave it, a tab, the probability; with -csv a header
// and the time, the level and the probability on each row.
void write_results(std::FILE* out, const distrun& run, const std::vector<double>& p) {
  const int digits = run.args.format.precision > 0 ? run.args.format.precision : 6;
  if (run.args.format.csv) std::fputs("t,level,F\n", out);
  for (size_t i = 0; i < p.size(); i++) {
    double v = p[i];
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

int distmain(int argc, char** argv, const char* program, distkernel kernel, distgrowth growth) {
  ExitCleanlyWhenOutOfMemory();
  if (argc <= 1) {
    usage(program);
    return 1;
  }
  for (int i = 1; i < argc; i++)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      usage(program);
      return 0;
    }
  distrun run;  // declared before the loader, which only refers to its objects
  int status;
  {
    MireltMatrixLoader loader;
    status = parse_options(argc, argv, run);
    if (status == 0) status = load_model(run, loader);
  }
  if (status != 0) return status;
  if (run.n > 0) buildGenerator(std::move(run.Qt), run.Q);
  run.Qt = TripletMatrix();
  status = complete_model(run);
  if (status != 0) return status;
  if (run.args.echo) print_model(run);
  if (run.args.test) return 0;
  std::fputs("Starting Markov reward model analysis...\n", stderr);
  std::fflush(stderr);
  cvec classes;
  double q = preproc(run.Q, run.R, classes);  // Q becomes P = I + Q/q
  // The truncation point must exist: a step count beyond any int (or an
  // infinite q*t) cannot be summed.
  int G = getN(q * run.t, 1e-9);
  if (G < 0) {
    std::printf("The number of uniformization steps for q*t = %g is beyond %d!\n", q * run.t,
                2147483647);
    std::fflush(stdout);
    return 1;
  }
  // States beyond G jumps from the start take no part in the sums: dropping
  // them (and their rates) shrinks the coefficients of a run from one corner.
  int states = keepreachable(run.Q, run.R, run.P0, classes, G);
  // Every evaluation keeps at most one coefficient per class, Poisson term
  // and state; more than the machine has would only thrash, so say so first.
  double need = 8.0 * classes.length() * (G + 1.0) * states;
  double have = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
  if (have > 0 && need > have) {
    std::printf("Not enough memory for %d states at q*t = %g: the coefficients take %.0f MB, the "
                "machine has %.0f MB!\n", run.n, q * run.t, need / 1048576, have / 1048576);
    std::fflush(stdout);
    return 1;
  }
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
  std::vector<double> p;
  try {
    p = compute(run, classes, q, kernel, growth, program);
  } catch (const std::bad_alloc&) {
    std::printf("Not enough memory for %d states at q*t = %g!\n", run.n, q * run.t);
    std::fflush(stdout);
    return 1;
  }
  write_results(out, run, p);
  if (run.args.haveOut && !file.Commit()) {
    std::printf("Can not write output file '%s'!\n", run.args.outFile.c_str());
    std::fflush(stdout);
    return 1;
  }
  return 0;
}
