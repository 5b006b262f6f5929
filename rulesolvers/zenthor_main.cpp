// Zenthor: moments of accumulated reward or of completion time on a grid of
// points, from model descriptions of the generator, rewards and start.
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checkedload.h"
#include "console.h"
#include "optionnumber.h"
#include "outofmemory.h"
#include "outputfile.h"
#include "pages.h"
#include "resultformat.h"
#include "rulefilledcontainers.h"
#include "threads.h"
#include "zenthor.h"

namespace {

const char* kUsage =
    "Zenthor <Q.txt> <R.txt> [<P0.txt>] <Res.txt> <Number of moments> <AR or CT> <NORMAL or NORMALIZED> "
    "<time_start> <time_end> <number_of time points> [-threads <N>] [-precision <digits>] [-csv]";

struct Options {
  const char* q;
  const char* r;
  const char* p0;  // null: start from the stationary distribution
  const char* result;
  int moments, mode, normalized, points;
  double first, last;
};

// A count: the whole text a whole number in lo … hi ("3x" and "2.5" are none).
bool ReadCount(const char* text, int lo, int hi, int& value) {
  long long v = 0;
  if (!OptionInteger(text, lo, hi, &v)) return false;
  value = static_cast<int>(v);
  return true;
}

// The argument that is wrong, for the message after "Invalid parameter".
std::string Bad(const char* what, const char* given) { return std::string(what) + ": '" + given + "'"; }

// Reads the options; an empty result, or what is wrong.
std::string ReadOptions(int argc, char** argv, Options& o) {
  int a = argc == 11 ? 1 : 0;  // shift after the optional initial distribution
  o.q = argv[1];
  o.r = argv[2];
  o.p0 = a ? argv[3] : nullptr;
  o.result = argv[3 + a];
  if (!ReadCount(argv[4 + a], 2, kZenthorMaxMoments, o.moments))
    return Bad("number of moments (2 to 21)", argv[4 + a]);
  const char* mode = argv[5 + a];
  const char* norm = argv[6 + a];
  if (std::strcmp(mode, "AR") != 0 && std::strcmp(mode, "CT") != 0) return Bad("AR or CT", mode);
  if (std::strcmp(norm, "NORMAL") != 0 && std::strcmp(norm, "NORMALIZED") != 0)
    return Bad("NORMAL or NORMALIZED", norm);
  o.mode = std::strcmp(mode, "CT") == 0 ? ZENTHOR_CT : ZENTHOR_AR;
  o.normalized = std::strcmp(norm, "NORMALIZED") == 0 ? ZENTHOR_NORMALIZED : ZENTHOR_NORMAL;
  // A time that is not a number whole (say "1,5") is refused, not read as its prefix.
  o.first = o.last = std::nan("");
  OptionReal(argv[7 + a], -HUGE_VAL, HUGE_VAL, &o.first);
  OptionReal(argv[8 + a], -HUGE_VAL, HUGE_VAL, &o.last);
  // Infinite points would make the truncation point unbounded.
  if (!(o.first > 0.0 && std::isfinite(o.first))) return Bad("time_start (a finite number above 0)", argv[7 + a]);
  if (!(o.last >= o.first && std::isfinite(o.last)))
    return Bad("time_end (a finite number not below time_start)", argv[8 + a]);
  if (!ReadCount(argv[9 + a], 1, kZenthorMaxPoints, o.points))
    return Bad("number of time points (1 to 1000)", argv[9 + a]);
  return "";
}

// With the initial distribution optional, a forgotten result file shifts
// every argument and a description would take the result's place: an existing
// result file has to look like one (its first line starts with a number).
bool CouldBeResult(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) return true;
  char text[64] = "";
  bool empty = !std::fgets(text, sizeof text, f);
  std::fclose(f);
  double x;
  // A -csv result starts with its header line.
  bool csv = std::strncmp(text, "t,m0,", 5) == 0 || std::strncmp(text, "level,m0,", 9) == 0;
  return empty || csv || std::sscanf(text, "%lg", &x) == 1;
}

// Loads a description into a container; a failure ends the program.
void Load(TRule& container, const char* path) {
  if (container.LoadDescription(path, 0) != 0) Abort("Zenthor is aborted");
}

// Takes -precision N, -csv and -threads N out of the arguments, wherever they
// stand, so that the positional arguments keep their places. False after a
// message.
bool TakeOptions(int& argc, char** argv, ResultFormat& f, int& threads) {
  int kept = 1;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "-threads") == 0) {
      if (a + 1 >= argc) {
        Message(ThreadCountMissing());
        return false;
      }
      if (!ParseThreadCount(argv[a + 1], threads)) {
        Message(ThreadCountError(argv[a + 1]).c_str());
        return false;
      }
      ++a;
    } else if (std::strcmp(argv[a], "-csv") == 0) {
      f.csv = true;
    } else if (std::strcmp(argv[a], "-precision") == 0) {
      if (a + 1 >= argc || !ParsePrecision(argv[a + 1], f.precision)) {
        Message(PrecisionError(a + 1 < argc ? argv[a + 1] : "").c_str());
        return false;
      }
      ++a;
    } else if (argv[a][0] == '-' && std::isalpha(static_cast<unsigned char>(argv[a][1]))) {
      Message((std::string("Unknown option: '") + argv[a] + "'!").c_str());
      return false;
    } else {
      argv[kept++] = argv[a];
    }
  }
  argc = kept;
  return true;
}

struct Bounds {
  double lo, hi;
};

// Trivial bounds of the measured quantity at point t.
Bounds BoundsAt(const Options& o, double rmin, double rmax, double t) {
  double scale = o.normalized == ZENTHOR_NORMALIZED ? 1.0 : t;
  if (o.mode == ZENTHOR_CT) return {scale / rmax, scale / rmin};
  return {rmin * scale, rmax * scale};
}

}  // namespace

int main(int argc, char** argv) {
  ExitCleanlyWhenOutOfMemory();
  MapLargeBlocks();
  bool help = argc == 2 && IsHelpOption(argv[1]);
  ResultFormat format;
  int threads = 0;  // one per core
  if (!help && !TakeOptions(argc, argv, format, threads)) return 1;
  SetThreadCount(threads);
  if (argc != 10 && argc != 11) {
    Message(kUsage);
    return help ? 0 : 1;
  }
  Options o{};
  std::string bad = ReadOptions(argc, argv, o);
  if (!bad.empty()) {
    std::fprintf(stderr, "Invalid parameter (%s)\n", bad.c_str());
    return 1;
  }
  if (!CouldBeResult(o.result)) {
    std::fprintf(stderr, "Invalid parameter (result file '%s' exists and holds no results; is an argument missing?)\n",
                 o.result);
    return 1;
  }
  // The result file is checked before the long computation; it replaces the
  // old file only once the results are complete.
  std::vector<std::string> inputs = {o.q, o.r};
  if (o.p0) inputs.push_back(o.p0);
  OutputFile out;
  std::string why;
  if (!out.Open(o.result, inputs, &why)) {
    std::fprintf(stderr, "Cannot create result file (%s)\n", why.c_str());
    return 1;
  }
  std::vector<double> points(o.points);
  double step = o.points > 1 ? (o.last - o.first) / (o.points - 1) : 0.0;
  for (int i = 0; i < o.points; ++i) points[i] = o.first + i * step;

  // Every state of the description counts, also one without incoming
  // transitions; rewards and probabilities left out are 0.
  CheckedGenerator Q;
  Load(Q, o.q);
  Q.EnsureSize(Q.StateCount());  // before the first read, which places every column
  if (!CheckGenerator(Q, o.q)) return 1;
  StateShape states = StateShape::Of(Q);
  Q.ClearDescription(0);
  CheckedVector R;
  Load(R, o.r);
  if (!CheckVector(R, states, o.r)) return 1;
  if (R.Size() < R.StateCount()) R.Size(R.StateCount());
  R.ClearDescription(0);
  double rmin = 1e200, rmax = 0.0;
  for (int i = 0; i < Q.Size(); ++i) {
    if (R(i) <= rmin) rmin = R(i);
    if (R(i) > rmax) rmax = R(i);
  }
  CheckedVector P0;
  if (o.p0 != nullptr) {
    Load(P0, o.p0);
    if (!CheckVector(P0, states, o.p0)) return 1;
    // A given distribution is never mistaken for a missing one.
    if (P0.Size() < P0.StateCount()) P0.Size(P0.StateCount());
    P0.ClearDescription(0);
  }

  static double results[kZenthorMaxPoints][kZenthorMaxMoments];  // cleared: zeros
  int status = Zenthor(Q, R, P0, o.mode, o.normalized, o.points, points.data(), o.moments, 1e-50, results);

  if (status != 0) return 1;  // the kernel has said why; no lines of an unfilled table
  if (o.mode == ZENTHOR_CT && rmin <= 0.0) {
    Message("There is non-positive reward rate");
    return 1;
  }
  // -precision N writes every value with N digits; -csv adds a header
  // (the point is a time in AR mode, a reward level in CT mode).
  const int digits = format.precision;
  const char sep = format.csv ? ',' : '\t';
  if (format.csv) {
    std::fputs(o.mode == ZENTHOR_CT ? "level" : "t", out.file());
    for (int m = 0; m < o.moments; ++m) std::fprintf(out.file(), ",m%d", m);
    std::fputs(",lower,upper\n", out.file());
  }
  for (int i = 0; i < o.points; ++i) {
    Bounds b = BoundsAt(o, rmin, rmax, points[i]);
    if (digits == 0 && !format.csv) {
      std::fprintf(out.file(), "%lg", points[i]);
      for (int m = 0; m < o.moments; ++m) std::fprintf(out.file(), "\t%18.12lg", results[i][m]);
      std::fprintf(out.file(), "\t%lg\t%lg\n", b.lo, b.hi);
      continue;
    }
    const int p = digits > 0 ? digits : 6, pm = digits > 0 ? digits : 12;
    std::fprintf(out.file(), "%.*lg", p, points[i]);
    for (int m = 0; m < o.moments; ++m) std::fprintf(out.file(), "%c%.*lg", sep, pm, results[i][m]);
    std::fprintf(out.file(), "%c%.*lg%c%.*lg\n", sep, p, b.lo, sep, p, b.hi);
  }
  if (!out.Commit()) {
    Message("Cannot write result file");
    return 1;
  }
  return 0;
}
