/*
 * Command-line driver shared by mrmtransient and mrmabsorb, which differ only by Settings.absorb
 * and name. Run prints usage or parses into Settings, then runs one tool. Both tools take the same
 * path: Prepare opens every result file before loading, loads and echoes the model and normalizes
 * P0. Then TransientOfModel or AbsorbOfModel computes the results, and Deliver writes each result
 * to its file or to standard output. Errors become a status through Fail and are returned up to
 * main.
 */
#include "querydriver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "absorb.h"
#include "console.h"
#include "modelargs.h"
#include "modelinput.h"
#include "threads.h"
#include "outputfile.h"
#include "querymodel.h"
#include "resultformat.h"
#include "textsink.h"
#include "transient.h"

namespace {

// Beyond 170! a double overflows; no moment order above it is useful.
const int kMaxMoments = 170;
// The per-state table of mrmtransient holds times × states values; beyond
// this many it would not fit in memory, and the run is refused at once.
const double kMaxPerStateValues = 2e8;

// absorb selects the tool and name is its name in the usage text; nmoms defaults to 2 moments.
struct Settings {
  bool absorb = false;
  const char* name = "";
  QueryInput in;
  int nmoms = 2;
  std::string perStateFile, splitFile;
};

int Fail(const std::string& text) { return ModelArgFail(text); }

void PrintUsage(const Settings& s) {
  std::printf(
      "Usage:\nWith raw input data:\n  %s -raw <inputfile> [-o <outfile>] [options]\n"
      "With input given by the formalizm:\n"
      "  %s -formalizm Q=<q matr. file> R=<R vect. file> P0=... [-o <outfile>] [options]\n"
      "With PRISM's explicit files:\n  %s -prism <base> [-srew <file>] [-o <outfile>] [options]\n",
      s.name, s.name, s.name);
  std::fputs(DefaultValuesUsage({"R", "P0"}).c_str(), stdout);
  std::printf(
      "Options:\n"
      "  -numofmoms <N>: Number of moments to compute. Default: 2\n");
  // The option list depends on the tool; only mrmabsorb takes -split.
  if (!s.absorb)
    std::printf(
        "  -time <t>: The time point to compute. Default: 1\n"
        "  -time from=<tfrom> to=<tto> steps=<#steps>: Compute results in the given interval\n"
        "  -target <file>: Probability of having reached the states marked non-zero by t\n"
        "  -label <name>: The target states are those of a label of the PRISM files\n"
        "  -perstate <file>: The probability of every state at every time point\n");
  else
    std::printf(
        "  -target <file>: The states marked non-zero are made absorbing\n"
        "  -label <name>: The absorbing targets are the states of a label of the PRISM files\n"
        "  -perstate <file>: The moments for a start in every state\n"
        "  -split <file>: The probability of ending in each absorbing state\n");
  ModelArgRules shared;
  PrintSharedOptionsUsage(shared);
}

// A whole number from 1 to kMaxMoments.
bool ParseMoments(const char* text, int& out) {
  // end == text rejects empty or non-numeric text and *end rejects trailing characters such as
  // "3x"; values outside 1 to 170 are refused.
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > kMaxMoments) return false;
  out = static_cast<int>(v);
  return true;
}

// Returns true when the option is its own; the option and its value are skipped even on error,
// which is reported through *status.
bool OwnOption(Settings& s, int argc, char** argv, int* a, int* status) {
  const std::string arg = argv[*a];
  std::string* value = nullptr;
  const char* missing = "";
  if (arg == "-numofmoms") {
    if (*a + 1 >= argc) *status = Fail("Missing the argument of option '-numofmoms'!");
    else if (!ParseMoments(argv[*a + 1], s.nmoms))
      *status = Fail("Bad number of moments in option '-numofmoms': '" + std::string(argv[*a + 1]) +
                     "' (a whole number from 1 to 170 is expected)!");
    *a += 2;
    return true;
  }
  // For mrmtransient, -split is not matched here and falls through to false.
  if (arg == "-target") value = &s.in.targetFile, missing = "Missing the name of the target file!";
  else if (arg == "-label") value = &s.in.label, missing = "Missing the name of the label!";
  else if (arg == "-perstate")
    value = &s.perStateFile, missing = "Missing the name of the per-state file!";
  else if (arg == "-split" && s.absorb)
    value = &s.splitFile, missing = "Missing the name of the split file!";
  else return false;
  // A missing or empty value sets the option's message as the failure.
  if (*a + 1 >= argc || argv[*a + 1][0] == '\0') *status = Fail(missing);
  else *value = argv[*a + 1];
  *a += 2;
  return true;
}

int Parse(int argc, char** argv, Settings& s) {
  ModelArgRules rules;
  rules.vectors = {"R", "P0"};
  rules.normalized = false;
  // Only mrmtransient accepts the time options.
  rules.timeGrid = !s.absorb;
  rules.vectorBeforeMatrix = [](const std::string&, const std::string& arg) {
    return "The vector definition '" + arg + "' comes before the matrix: 'Q=' has to come first!";
  };
  rules.missingMatrix =
      "Missing the matrix: give 'Q=<q matr. file>' after -formalizm, -raw <inputfile> or "
      "-prism <base>!";
  rules.ownOption = [&](int c, char** v, int* a, int* status) { return OwnOption(s, c, v, a, status); };
  if (int status = ParseModelArgs(argc, argv, rules, s.in.m)) return status;
  // The thread count applies as soon as the arguments are parsed.
  SetThreadCount(s.in.m.threads);
  if (!s.in.label.empty()) {
    if (!s.in.targetFile.empty()) return Fail("Give the target set by '-target' or by '-label', not both!");
    int prism = 0;
    // Counts the PRISM inputs; -label needs exactly one.
    for (const ModelInput& input : s.in.m.inputs) prism += input.kind == ModelInput::kPrism;
    if (prism != 1) return Fail("Option '-label' needs one '-prism <base>'!");
  }
  // Names cost memory at every state (64 MB at 10^6); kept for the files
  // that list states only.
  s.in.keepNames = !s.perStateFile.empty() || !s.splitFile.empty();
  return 0;
}

// The result files are checked before anything is loaded; each replaces
// its old file only once it is complete.
struct Outputs {
  OutputFile result, perState, split;
};

int OpenOutputs(const Settings& s, Outputs& out) {
  // With -t no result file is opened.
  if (s.in.m.test) return 0;
  std::vector<std::string> inputs = ModelInputFiles(s.in.m);
  // The target file is passed to Open along with the model's input files.
  if (!s.in.targetFile.empty()) inputs.push_back(s.in.targetFile);
  struct Wanted {
    const std::string& file;
    OutputFile& out;
    const char* what;
  };
  // An empty name means no file; that result goes to standard output.
  const Wanted wanted[] = {{s.in.m.haveOut ? s.in.m.outFile : std::string(), out.result, "output"},
                           {s.perStateFile, out.perState, "per-state"},
                           {s.splitFile, out.split, "split"}};
  std::vector<std::string> taken;
  for (const Wanted& w : wanted) {
    if (w.file.empty()) continue;
    // Two results may not share a file, whether by name or by SameFile.
    for (const std::string& other : taken)
      if (other == w.file || SameFile(other, w.file))
        return Fail("The " + std::string(w.what) + " file must not be the file '" + other +
                    "' of another result!");
    std::string why;
    if (!w.out.Open(w.file, inputs, &why))
      return Fail("Cannot create " + std::string(w.what) + " file '" + w.file + "'! (" + why + ")");
    taken.push_back(w.file);
  }
  return 0;
}

// Writes a result's lines, through write(sink), to the opened file, or to
// standard output without one; the file replaces its old one once complete.
template <class Write>
int Deliver(OutputFile& file, const std::string& name, const char* what, Write write) {
  {
    // The inner scope ends the sink before the output is checked or committed.
    TextSink sink(name.empty() ? stdout : file.file());
    write(sink);
  }
  // Standard output has its own check; there is no file to commit.
  if (name.empty()) return CheckStandardOutput();
  if (!file.Commit()) return Fail("Cannot write " + std::string(what) + " file '" + name + "'!");
  return 0;
}

// The generator with a line per state (the rates out of it), then the vectors.
void Echo(const QueryModel& model) {
  const CsrMatrix& Q = model.Q;
  std::printf("Matrix Q:\n");
  EchoFullRows(Q);
  // Generic, so it takes R, P0 or the target whatever their element type; the first value has no
  // leading tab.
  auto vector = [](const char* name, auto&& v) {
    std::printf("--------------------------\nVector %s:\n", name);
    for (size_t i = 0; i < v.size(); ++i) std::printf(i ? "\t%g" : "%g", static_cast<double>(v[i]));
    std::printf("\n");
  };
  vector("R", model.R);
  vector("P0", model.P0);
  if (!model.target.empty()) vector("Target", model.target);
}

// Opens the result files, loads the model, echoes it, and normalizes P0 as
// brevan does. False when the run ends here (after -t, or with the status of
// a refusal in *status).
bool Prepare(const Settings& s, Outputs& out, QueryModel& model, int* status) {
  *status = OpenOutputs(s, out);
  // The model is loaded only when every output opened.
  if (*status == 0) *status = LoadQueryModel(s.in, model);
  if (*status != 0) return false;
  if (s.in.m.echo) Echo(model);
  // Flushing keeps the echo ahead of whatever is printed next.
  std::fflush(stdout);
  // With -t the run ends after loading and echoing, with status 0.
  if (s.in.m.test) return false;
  *status = NormalizeStart(model);
  return *status == 0;
}

// Values in the result files: -precision digits, else 10 (times: 6).
std::string Value(const ResultFormat& f, double v) {
  // Example: with no -precision, v is written with 10 digits.
  return FormatNumber(v, f.precision > 0 ? f.precision : 10);
}
std::string Time(const ResultFormat& f, double t) {
  return FormatNumber(t, f.precision > 0 ? f.precision : 6);
}
// A line of fields: TAB after every field, or commas between them with -csv.
struct Line {
  const ResultFormat& f;
  TextSink& os;
  bool first = true;
  // CSV puts commas between fields; otherwise every field, the last too, is followed by a tab.
  Line& operator<<(const std::string& field) {
    if (f.csv) os << (first ? "" : ",") << field;
    else os << field << '\t';
    first = false;
    return *this;
  }
  // The line ends when the Line is destroyed, so a temporary Line ends its line at the end of its
  // statement.
  ~Line() { os << '\n'; }
};
std::string Name(const ResultFormat& f, const std::string& name) {
  return f.csv ? CsvField(name) : name;
}

// ------------------------------------------------------------ mrmtransient

int RunTransient(Settings& s) {
  Outputs out;
  QueryModel model;
  if (int status = 0; !Prepare(s, out, model, &status)) return status;
  const int n = model.Q.n, J = s.nmoms;
  // Without a grid there is one time point, -time's value.
  const std::vector<double> times = s.in.m.haveGrid ? s.in.m.grid : std::vector<double>{s.in.m.time};
  const int m = static_cast<int>(times.size());
  TransientResult r;
  if (int status = TransientOfModel(model, times, J, !s.perStateFile.empty(), r)) return status;
  const std::vector<double>&moments = r.moments, &reach = r.reach, &perState = r.perState;
  const bool target = !model.target.empty();
  const ResultFormat& f = s.in.m.format;
  if (!s.perStateFile.empty()) {
    const int rc = Deliver(out.perState, s.perStateFile, "per-state", [&](TextSink& os) {
      if (f.csv) os << "t,state,name,p\n";
      for (int i = 0; i < m; ++i) {
        const std::string t = Time(f, times[i]);
        for (int st = 0; st < n; ++st)
          Line{f, os} << t << std::to_string(st) << Name(f, model.stateName(st))
                      << Value(f, perState[static_cast<size_t>(i) * n + st]);
      }
    });
    if (rc != 0) return rc;
  }
  return Deliver(out.result, s.in.m.haveOut ? s.in.m.outFile : "", "output", [&](TextSink& os) {
    if (f.csv) {
      os << "t";
      for (int j = 1; j <= J; ++j) os << ",m" << j;
      os << (target ? ",reach\n" : "\n");
    }
    for (int i = 0; i < m; ++i) {
      Line line{f, os};
      line << Time(f, times[i]);
      // moments is stored time-major, J per time point; they are written as m1 to mJ.
      for (int j = 0; j < J; ++j) line << Value(f, moments[static_cast<size_t>(i) * J + j]);
      if (target) line << Value(f, reach[i]);
    }
  });
}

// --------------------------------------------------------------- mrmabsorb

std::string Moment(const ResultFormat& f, double v, bool defined) {
  // Undefined moments are written as "nan".
  return defined ? Value(f, v) : "nan";
}

int RunAbsorb(Settings& s) {
  Outputs out;
  QueryModel model;
  if (int status = 0; !Prepare(s, out, model, &status)) return status;
  const int n = model.Q.n, J = s.nmoms;
  AbsorbResult r;
  if (int status = AbsorbOfModel(model, J, !s.splitFile.empty(), r)) return status;
  const AbsorbStructure& st = r.structure;
  const std::vector<std::vector<double>>& m = r.m;
  const std::vector<double>&split = r.split, &fromP0 = r.fromP0;
  const bool certain = r.certain;
  const ResultFormat& f = s.in.m.format;
  if (!s.perStateFile.empty()) {
    const int rc = Deliver(out.perState, s.perStateFile, "per-state", [&](TextSink& os) {
      if (f.csv) {
        os << "state,name";
        for (int k = 0; k <= J; ++k) os << ",m" << k;
        os << '\n';
      }
      for (int i = 0; i < n; ++i) {
        Line line{f, os};
        line << std::to_string(i) << Name(f, model.stateName(i));
        // m0 is always defined; higher orders only where absorption from i is certain.
        for (int k = 0; k <= J; ++k) line << Moment(f, m[k][i], k == 0 || st.certain(i));
      }
    });
    if (rc != 0) return rc;
  }
  if (!s.splitFile.empty()) {
    const int rc = Deliver(out.split, s.splitFile, "split", [&](TextSink& os) {
      if (f.csv) os << "state,name,p\n";
      // Only absorbing states get a line; split is 0 for the others.
      for (int i = 0; i < n; ++i)
        if (st.absorbing[i])
          Line{f, os} << std::to_string(i) << Name(f, model.stateName(i)) << Value(f, split[i]);
    });
    if (rc != 0) return rc;
  }
  return Deliver(out.result, s.in.m.haveOut ? s.in.m.outFile : "", "output", [&](TextSink& os) {
    if (f.csv) {
      os << "m0";
      for (int k = 1; k <= J; ++k) os << ",m" << k;
      os << '\n';
    }
    Line line{f, os};
    // One line: the moments for a start distributed by P0.
    for (int k = 0; k <= J; ++k) line << Moment(f, fromP0[k], k == 0 || certain);
  });
}

int Run(Settings& s, int argc, char** argv) {
  // No arguments prints usage and fails; a help option anywhere prints usage and succeeds.
  if (argc < 2) {
    PrintUsage(s);
    return 1;
  }
  for (int a = 1; a < argc; ++a)
    if (IsHelpOption(argv[a])) {
      PrintUsage(s);
      return 0;
    }
  if (int status = Parse(argc, argv, s)) return status;
  return s.absorb ? RunAbsorb(s) : RunTransient(s);
}

}  // namespace

// Divides P0 by its sum, so (2, 2) becomes (0.5, 0.5); a zero or non-finite sum is refused.
int NormalizeStart(QueryModel& model) {
  double total = 0.0;
  for (double p : model.P0) total += p;
  if (total == 0.0) return Fail("The initial distribution P0 sums to 0!");
  if (!std::isfinite(total)) return Fail("The initial distribution P0 does not sum to a finite number!");
  for (double& p : model.P0) p /= total;
  return 0;
}

int TransientOfModel(QueryModel& model, const std::vector<double>& times, int nmoms, bool perState,
                     TransientResult& r) {
  const int n = model.Q.n, J = nmoms;
  const int m = static_cast<int>(times.size());
  // Refused before any allocation: 1000 time points × 10^6 states are 1e9 values, above 2e8.
  if (perState && static_cast<double>(m) * n > kMaxPerStateValues)
    return Fail("The per-state results would hold " + std::to_string(static_cast<double>(m) * n) +
                " values, more than this program can keep; use fewer time points!");
  r.moments.assign(static_cast<size_t>(m) * J, 0.0);
  r.reach.assign(m, 0.0);
  // perState stays empty when the table is not wanted.
  r.perState.assign(perState ? static_cast<size_t>(m) * n : 0, 0.0);
  TransientProblem pb;
  pb.Q = &model.Q;
  pb.P0 = model.P0.data();
  pb.R = model.R.data();
  pb.times = times.data();
  pb.m = m;
  pb.nmoms = J;
  pb.target = model.target.empty() ? nullptr : model.target.data();
  pb.moments = r.moments.data();
  pb.reach = r.reach.data();
  pb.perState = perState ? r.perState.data() : nullptr;
  const int status = TransientProbabilities(pb);
  if (status != kTransientOk) {
    double tmax = 0.0;
    // The message reports pb.q times the largest time point.
    for (double t : times) tmax = std::max(tmax, t);
    char text[200];
    if (status == kTransientTooManySteps)
      std::snprintf(text, sizeof text,
                    "q*t = %g needs more than %lld uniformization steps: this run cannot be done "
                    "(use a smaller time)!",
                    pb.q * tmax, kTransientMaxSteps);
    else
      std::snprintf(text, sizeof text, "q*t = %g is not a finite number: this run cannot be done!",
                    pb.q * tmax);
    return Fail(text);
  }
  return 0;
}

int AbsorbOfModel(const QueryModel& model, int nmoms, bool split, AbsorbResult& r) {
  const int n = model.Q.n, J = nmoms;
  AbsorbStructure& st = r.structure;
  AnalyseAbsorption(model.Q, model.target.empty() ? nullptr : model.target.data(), st);
  AbsorbReport report = AbsorptionMoments(model.Q, st, model.R.data(), J, r.m);
  // The split is computed only when it is wanted and every moment solve settled.
  if (report.status == kAbsorbOk && split) report = AbsorptionSplit(model.Q, st, model.P0.data(), r.split);
  if (report.status != kAbsorbOk) {
    // failedState lies in the component that failed; the message gives that component's size.
    const int c = st.comp[report.failedState];
    return Fail("The iterative solve did not settle on the " +
                std::to_string(st.start[c + 1] - st.start[c]) + " states around state " +
                model.stateName(report.failedState) + ": this run cannot be done!");
  }
  // From P0: every order weighs the per-state values; the higher orders are
  // defined only where every start state of P0 is absorbed for certain.
  r.fromP0.assign(J + 1, 0.0);
  r.certain = true;
  for (int i = 0; i < n; ++i) {
    if (model.P0[i] == 0.0) continue;
    // Certain only when every state with nonzero P0 is absorbed for certain.
    r.certain = r.certain && st.certain(i);
    // P0 is normalized by now, so fromP0[0] is the probability of absorption from P0.
    for (int k = 0; k <= J; ++k) r.fromP0[k] += model.P0[i] * r.m[k][i];
  }
  if (!r.certain) {
    // The notice is printed and the run goes on with status 0.
    const int closed = ClosedClassFrom(model.Q, st, model.P0.data());
    std::printf("Absorption is not certain from P0 (probability %s): state %s lies in a closed "
                "class without an absorbing state; the moments are not defined.\n",
                FormatNumber(r.fromP0[0], 10).c_str(), model.stateName(closed).c_str());
    std::fflush(stdout);
  }
  return 0;
}

int RunTransientTool(int argc, char** argv) {
  Settings s;
  // The name appears in the usage text.
  s.name = "mrmtransient";
  return Run(s, argc, argv);
}

int RunAbsorbTool(int argc, char** argv) {
  Settings s;
  // absorb makes Run take the RunAbsorb path.
  s.absorb = true;
  s.name = "mrmabsorb";
  return Run(s, argc, argv);
}
