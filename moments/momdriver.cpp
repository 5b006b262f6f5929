#include "momdriver.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "console.h"
#include "momrun.h"
#include "matrixloader.h"
#include "modelargs.h"
#include "modelinput.h"
#include "optionnumber.h"
#include "outofmemory.h"
#include "outputfile.h"
#include "resultformat.h"
#include "textsink.h"
#include "threads.h"

namespace {

// Beyond 170! a double overflows, so higher orders cannot be reported.
const int kMaxMoments = 170;
struct ToolInfo {
  const char* name;
  std::vector<std::string> vectors;   // registration and echo order
  std::vector<std::string> defaults;  // order in which defaults are filled in
  const char* formalismLine;
};

ToolInfo InfoOf(MomKind kind) {
  switch (kind) {
    case kVarlox:
      return {"varlox",
              {"R", "S", "Alpha", "P0"},
              {"R", "S", "P0", "Alpha"},
              "  varlox -formalizm Q=<q matr. file> R=<R vect. file> S=... Alpha=... P0=... -o "
              "<outfile> [options]"};
    case kTarvik:
      return {"tarvik",
              {"R", "Alpha", "P0"},
              {"R", "P0", "Alpha"},
              "  tarvik -formalizm Q=<q matr. file> R=<R vect. file> Alpha=... P0=... -o <outfile> "
              "[options]"};
    case kQuenta:
      return {"quenta",
              {"R", "S", "P0"},
              {"R", "S", "P0"},
              "  quenta -formalizm Q=<q matr. file> R=<R vect. file> S=... P0=... -o <outfile> "
              "[options]"};
    default:
      return {
          "brevan",
          {"R", "P0"},
          {"R", "P0"},
          "  brevan -formalizm Q=<q matr. file> R=<R vect. file> P0=... -o <outfile> [options]"};
  }
}

void PrintUsage(const ToolInfo& t) {
  std::printf("Usage:\nWith raw input data:\n  %s -raw <inputfile> -o <outfile> [options]\n",
              t.name);
  std::printf("With input given by the formalizm:\n%s\n", t.formalismLine);
  std::printf("With PRISM's explicit files:\n  %s -prism <base> [-srew <file>] -o <outfile> [options]\n",
              t.name);
  std::fputs(DefaultValuesUsage(t.vectors).c_str(), stdout);
  std::printf(
      "Options:\n"
      "  -normalized: Accepted for compatibility; the results are not normalized\n"
      "  -numofmoms: Number of moments to compute. Default: 4\n"
      "  -time <t>: The time point to compute. Default: 1\n"
      "  -time from=<tfrom> to=<tto> steps=<#steps>: Compute moments in the given interval\n"
      "  -perstate <file>: The moments for a start in every state\n");
  PrintSharedOptionsUsage(ModelArgRules());
}

struct Settings {
  ModelArgs m;
  int nmoms = 4;
  std::string perStateFile;  // -perstate: moments for a start in every state
};

int Fail(const std::string& text) { return ModelArgFail(text); }

// The moment tools' own options: -numofmoms and -perstate.
bool OwnOption(const ToolInfo& t, Settings& s, int argc, char** argv, int* a, int* status) {
  const std::string arg = argv[*a];
  if (arg == "-numofmoms") {
    if (*a + 1 >= argc) {
      *status = Fail("Missing the argument of option '-numofmoms'!");
      return true;
    }
    long long count = 0;
    if (!OptionInteger(argv[*a + 1], LLONG_MIN, LLONG_MAX, &count))
      *status = Fail(BadMomentCount(argv[*a + 1]));
    else if (count < 0) *status = Fail("Negative number of moments in option '-numofmoms'!");
    else if (count > kMaxMoments)
      *status = Fail("Too many moments in option '-numofmoms' (at most 170)!");
    else s.nmoms = static_cast<int>(count);
    *a += 2;
    return true;
  }
  if (arg == "-perstate") {
    if (*a + 1 >= argc) *status = Fail("Missing the name of the per-state file!");
    else if (t.name != std::string("quenta") && t.name != std::string("brevan"))
      *status = Fail("Option '-perstate' is available in quenta and brevan only!");
    else s.perStateFile = argv[*a + 1];
    *a += 2;
    return true;
  }
  return false;
}

int ParseArguments(int argc, char** argv, const ToolInfo& t, Settings& s) {
  ModelArgRules rules;
  rules.vectors = t.vectors;
  rules.vectorBeforeMatrix = [](const std::string&, const std::string& arg) {
    return "The vector definition '" + arg + "' comes before the matrix: 'Q=' has to come first!";
  };
  rules.missingMatrix =
      "Missing the matrix: give 'Q=<q matr. file>' after -formalizm, or -raw <inputfile>!";
  rules.ownOption = [&](int c, char** v, int* a, int* status) {
    return OwnOption(t, s, c, v, a, status);
  };
  return ParseModelArgs(argc, argv, rules, s.m);
}

using VectorMap = std::map<std::string, std::unique_ptr<fullvector>>;

// Missing vectors (also those a raw file leaves empty) get their defaults;
// a vector of another length than the state count is rejected. Each vector
// moves into the kernel's container, its loaded copy released at once.
int TakeVectors(const ToolInfo& t, int states, ModelData& model, VectorMap& vectors) {
  for (const std::string& name : t.defaults) {
    if (model.has(name)) {
      const std::string wrong = WrongLength(model, name, states);
      if (!wrong.empty()) return Fail(wrong);
    } else {
      FillDefault(model, name, states);
    }
  }
  for (const std::string& name : t.vectors) {
    std::vector<double>& from = model.vectors[name];
    auto v = std::make_unique<fullvector>(static_cast<int>(from.size()));
    std::copy(from.begin(), from.end(), v->vec);
    std::vector<double>().swap(from);
    vectors[name] = std::move(v);
  }
  return 0;
}

// The matrix as the loaders of the four tools have always stored it: line i
// lists the rates into state i for varlox and tarvik (the generator's
// transpose), the rates out of state i for quenta and brevan; in full form.
void Echo(MomKind kind, const ToolInfo& t, const CsrMatrix& Q, VectorMap& vectors) {
  std::printf("Matrix Q:\n");
  CsrMatrix transposed;
  const bool lines = kind == kVarlox || kind == kTarvik;
  if (lines) CsrTranspose(Q, transposed);
  const CsrMatrix& A = lines ? transposed : Q;
  EchoFullRows(A);
  for (const std::string& name : t.vectors) {
    std::printf("--------------------------\nVector %s:\n", name.c_str());
    vectors[name]->print();
  }
}

// The solvers' own steps around the kernel: varlox and tarvik uniformize at
// least at the largest rate into a state, brevan normalizes P0 and reports
// the expected value of every time point (all of it unless progress is off).
MomReport CallKernel(MomKind kind, CsrMatrix& Q, double inRate, VectorMap& v, fullvector& times,
                     int nmoms, fullvector** res, std::vector<double>* perState, bool progress = true) {
  MomReport report;
  // Nothing reads the vectors after the run: they go once the steps are set.
  auto release = [&v](bool p0Read) {
    for (const char* name : {"R", "S", "Alpha", "P0"}) {
      auto it = v.find(name);
      if (it != v.end() && it->second && (!p0Read || std::string(name) != "P0")) it->second->init(0);
    }
  };
  switch (kind) {
    case kVarlox:
      MomRunOnCsr(kind, Q, inRate, v["R"].get(), v["S"].get(), v["Alpha"].get(), v["P0"].get(),
                  times, nmoms, res, nullptr, &report, progress, release);
      break;
    case kTarvik:
      MomRunOnCsr(kind, Q, inRate, v["R"].get(), nullptr, v["Alpha"].get(), v["P0"].get(), times,
                  nmoms, res, nullptr, &report, progress, release);
      break;
    case kQuenta:
      MomRunOnCsr(kind, Q, 0.0, v["R"].get(), v["S"].get(), nullptr, v["P0"].get(), times, nmoms,
                  res, perState, &report, progress, release);
      break;
    default: {
      fullvector& P0 = *v["P0"];
      const double total = P0.sum();
      if (total != 0.0) P0.scale(1.0 / total);
      MomRunOnCsr(kind, Q, 0.0, v["R"].get(), nullptr, nullptr, &P0, times, nmoms, res, perState,
                  &report, progress, release);
      if (report.status == kMomOk && progress)
        for (int i = 0; i < times.n; ++i) std::printf("--> %18.16g\n", res[i]->vec[0]);
    }
  }
  return report;
}

// Why a run could not be done, in the user's terms.
std::string RefusalText(const MomReport& r, const fullvector& times) {
  double tmax = 0.0;
  for (int i = 0; i < times.n; ++i) tmax = std::max(tmax, times.vec[i]);
  char text[256];
  if (r.status == kMomTooManySteps)
    std::snprintf(text, sizeof text,
                  "q*t = %g needs more than %lld uniformization steps: this run cannot be done "
                  "(use a smaller time)!",
                  r.q * tmax, kMomMaxSteps);
  else
    std::snprintf(text, sizeof text,
                  "q*t = %g or the reward scale d = %g is not a finite number: this run cannot "
                  "be done!",
                  r.q * tmax, r.d);
  return text;
}

// Digits of moment j in the program's own format: brevan 10 for order 0 and
// 18 for the others, the stream's 6 elsewhere; -precision replaces them.
int MomentDigits(MomKind kind, const ResultFormat& f, int j) {
  if (f.precision > 0) return f.precision;
  if (kind == kBrevan) return j == 0 ? 10 : 18;
  return 6;
}

// -csv: a header naming the columns, then the rows, values joined by commas.
template <class Out>
void WriteCsvHeader(Out& os, const char* first, int nmoms) {
  os << first;
  for (int j = 0; j <= nmoms; ++j) os << ",m" << j;
  os << '\n';
}

// One line per time point: the time and the moments, each followed by a TAB.
// brevan writes order 0 with 10 digits and the higher orders with 18; the
// precision stays in force for the next line's time point.
void WriteResults(MomKind kind, const ResultFormat& f, std::ostream& os, const fullvector& times,
                  fullvector** res, int nmoms) {
  if (f.csv || f.precision > 0) {
    const char sep = f.csv ? ',' : '\t';
    if (f.csv) WriteCsvHeader(os, "t", nmoms);
    for (int i = 0; i < times.n; ++i) {
      os << FormatNumber(times.vec[i], f.precision > 0 ? f.precision : 6);
      for (int j = 0; j <= nmoms; ++j)
        os << sep << FormatNumber(res[i]->vec[j], MomentDigits(kind, f, j));
      os << (f.csv ? "\n" : "\t\n") << std::flush;
    }
    return;
  }
  for (int i = 0; i < times.n; ++i) {
    os << times.vec[i] << '\t';
    for (int j = 0; j <= nmoms; ++j) {
      if (kind == kBrevan) os.precision(j == 0 ? 10 : 18);
      os << res[i]->vec[j] << '\t';
    }
    os << std::endl;
  }
}

// -perstate: for each time point one line per state, the time, the index,
// the name and the moments for a start in that state.
void WritePerState(MomKind kind, const ResultFormat& f, TextSink& out, const fullvector& times,
                   const std::vector<double>& perState, const std::vector<std::string>& names,
                   int n, int nmoms) {
  const char sep = f.csv ? ',' : '\t';
  if (f.csv) WriteCsvHeader(out, "t,state,name", nmoms);
  std::vector<int> digits(nmoms + 1);
  for (int j = 0; j <= nmoms; ++j) digits[j] = MomentDigits(kind, f, j);
  for (int i = 0; i < times.n; ++i) {
    const std::string t = FormatNumber(times.vec[i], f.precision > 0 ? f.precision : 6);
    for (int s = 0; s < n; ++s) {
      out << t << sep << s << sep;
      if (s < static_cast<int>(names.size()) && !names[s].empty())
        out << (f.csv ? CsvField(names[s]) : names[s]);
      else
        out << s;
      const double* row = perState.data() + (static_cast<size_t>(i) * n + s) * (nmoms + 1);
      for (int j = 0; j <= nmoms; ++j) {
        out << sep;
        out.General(row[j], digits[j]);
      }
      out << (f.csv ? "\n" : "\t\n");
    }
  }
  out.Flush();
}

// The per-state table holds times × states × orders values; beyond this many
// it would not fit in memory, and the run is refused before it starts.
const double kMaxPerStateValues = 2e8;

int RunWith(MomKind kind, const ToolInfo& t, const Settings& s) {
  // The result file is checked before anything is loaded, and it replaces
  // the old file only once the results are complete.
  OutputFile file, perStateFile;
  const std::vector<std::string> inputs = ModelInputFiles(s.m);
  if (s.m.haveOut && !s.m.test) {
    std::string why;
    if (!file.Open(s.m.outFile, inputs, &why)) return Fail("Cannot create output file '" + s.m.outFile + "'! (" + why + ")");
  }
  if (!s.perStateFile.empty() && !s.m.test) {
    if (s.m.haveOut && (s.perStateFile == s.m.outFile || SameFile(s.perStateFile, s.m.outFile)))
      return Fail("The per-state file must not be the output file '" + s.m.outFile + "'!");
    std::string why;
    if (!perStateFile.Open(s.perStateFile, inputs, &why))
      return Fail("Cannot create per-state file '" + s.perStateFile + "'! (" + why + ")");
  }
  // The transitions are kept as they arrive and compressed once; the
  // triplets are released before the vectors of the run are made.
  CsrMatrix Q;
  double inRate = 0.0;
  VectorMap vectors;
  ModelData model;
  ModelInputRules rules;
  rules.vectors = t.vectors;
  rules.keepNames = !s.perStateFile.empty();
  // The kernel keeps a vector per moment order beside a few of its own.
  rules.workBytesPerState = 8 * (static_cast<uint64_t>(s.nmoms) + 4);
  if (LoadModelInput(s.m, rules, model) != 0) return 1;
  if (kind == kVarlox || kind == kTarvik) inRate = maxInRateOfArrivals(model.Q);
  buildGenerator(std::move(model.Q), Q);
  const int states = Q.n;
  if (states <= 0) return Fail("The model has no states!");
  if (int status = TakeVectors(t, states, model, vectors)) return status;
  const std::vector<std::string>& names = model.names;
  if (s.m.echo) Echo(kind, t, Q, vectors);
  std::fflush(stdout);
  if (s.m.test) return 0;
  if (kind == kBrevan && vectors["P0"]->sum() == 0.0)
    return Fail("The initial distribution P0 sums to 0!");
  fullvector times(s.m.haveGrid ? static_cast<int>(s.m.grid.size()) : 1);
  for (int i = 0; i < times.n; ++i) times.vec[i] = s.m.haveGrid ? s.m.grid[i] : s.m.time;
  if (!s.perStateFile.empty()) {
    double values = static_cast<double>(times.n) * states * (s.nmoms + 1);
    if (values > kMaxPerStateValues)
      return Fail("The per-state results would hold " + std::to_string(values) +
                  " values, more than this program can keep; use fewer time points!");
  }
  std::vector<std::unique_ptr<fullvector>> results;
  std::vector<fullvector*> pointers;
  for (int i = 0; i < times.n; ++i) {
    results.push_back(std::make_unique<fullvector>(s.nmoms + 1));
    pointers.push_back(results.back().get());
  }
  std::vector<double> perState;
  const MomReport report = CallKernel(kind, Q, inRate, vectors, times, s.nmoms, pointers.data(),
                                      s.perStateFile.empty() ? nullptr : &perState);
  std::fflush(stdout);
  if (report.status != kMomOk) return Fail(RefusalText(report, times));
  if (!s.perStateFile.empty()) {
    TextSink text(perStateFile.file());
    WritePerState(kind, s.m.format, text, times, perState, names, states, s.nmoms);
    if (!perStateFile.Commit()) return Fail("Cannot write per-state file '" + s.perStateFile + "'!");
  }
  if (!s.m.haveOut) {
    WriteResults(kind, s.m.format, std::cout, times, pointers.data(), s.nmoms);
    return CheckStandardOutput();
  }
  std::ostringstream text;
  WriteResults(kind, s.m.format, text, times, pointers.data(), s.nmoms);
  std::fputs(text.str().c_str(), file.file());
  if (!file.Commit()) return Fail("Cannot write output file '" + s.m.outFile + "'!");
  return 0;
}

}  // namespace

int RunMomentTool(MomKind kind, int argc, char** argv) {
  ExitCleanlyWhenOutOfMemory();
  const ToolInfo t = InfoOf(kind);
  if (argc < 2) {
    PrintUsage(t);
    return 1;
  }
  for (int a = 1; a < argc; ++a)
    if (IsHelpOption(argv[a])) {
      PrintUsage(t);
      return 0;
    }
  Settings s;
  if (int status = ParseArguments(argc, argv, t, s)) return status;
  SetThreadCount(s.m.threads);
  return RunWith(kind, t, s);
}

int MomentsOfModel(MomKind kind, const TripletMatrix& arrivals,
                   const std::map<std::string, std::vector<double>>& given,
                   const std::vector<double>& timePoints, int nmoms, std::vector<double>& res,
                   std::vector<double>* perState) {
  const ToolInfo t = InfoOf(kind);
  if (nmoms < 0) return Fail("Negative number of moments in option '-numofmoms'!");
  if (nmoms > kMaxMoments) return Fail("Too many moments in option '-numofmoms' (at most 170)!");
  if (perState && kind != kQuenta && kind != kBrevan)
    return Fail("Option '-perstate' is available in quenta and brevan only!");
  CsrMatrix Q;
  buildGenerator(arrivals, Q);
  const double inRate = kind == kVarlox || kind == kTarvik ? maxInRateOfArrivals(arrivals) : 0.0;
  const int states = Q.n;
  if (states <= 0) return Fail("The model has no states!");
  ModelData model;
  for (const std::string& name : t.vectors) {
    auto it = given.find(name);
    if (it != given.end()) model.vectors[name] = it->second;
  }
  VectorMap vectors;
  if (int status = TakeVectors(t, states, model, vectors)) return status;
  if (kind == kBrevan && vectors["P0"]->sum() == 0.0)
    return Fail("The initial distribution P0 sums to 0!");
  fullvector times(static_cast<int>(timePoints.size()));
  for (int i = 0; i < times.n; ++i) times.vec[i] = timePoints[i];
  std::vector<std::unique_ptr<fullvector>> results;
  std::vector<fullvector*> pointers;
  for (int i = 0; i < times.n; ++i) {
    results.push_back(std::make_unique<fullvector>(nmoms + 1));
    pointers.push_back(results.back().get());
  }
  // A host shows no progress: the kernel's lines would only cost time.
  const MomReport report =
      CallKernel(kind, Q, inRate, vectors, times, nmoms, pointers.data(), perState, false);
  std::fflush(stdout);
  if (report.status != kMomOk) return Fail(RefusalText(report, times));
  res.assign(static_cast<size_t>(times.n) * (nmoms + 1), 0.0);
  for (int i = 0; i < times.n; ++i)
    for (int j = 0; j <= nmoms; ++j) res[static_cast<size_t>(i) * (nmoms + 1) + j] = pointers[i]->vec[j];
  return 0;
}
