// Zenthor: moments of accumulated reward or of completion time on a grid of
// points, from model descriptions of the generator, rewards and start.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "trulecontainers.h"
#include "zenthor.h"

namespace {

const char* kUsage =
    "Zenthor <Q.txt> <R.txt> [<P0.txt>] <Res.txt> <Number of moments> <AR or CT> <NORMAL or NORMALIZED> "
    "<time_start> <time_end> <number_of time points>";

struct Options {
  const char* q;
  const char* r;
  const char* p0;  // null: start from the stationary distribution
  const char* result;
  int moments, mode, normalized, points;
  double first, last;
};

// Counts are read as numbers and truncated toward zero; false outside lo … hi.
bool ReadCount(const char* text, int lo, int hi, int& value) {
  double x = std::atof(text);
  if (!(x >= lo && x < hi + 1.0)) return false;
  value = static_cast<int>(x);
  return true;
}

bool ReadOptions(int argc, char** argv, Options& o) {
  int a = argc == 11 ? 1 : 0;  // shift after the optional initial distribution
  o.q = argv[1];
  o.r = argv[2];
  o.p0 = a ? argv[3] : nullptr;
  o.result = argv[3 + a];
  if (!ReadCount(argv[4 + a], 2, kZenthorMaxMoments, o.moments)) return false;
  const char* mode = argv[5 + a];
  const char* norm = argv[6 + a];
  if (std::strcmp(mode, "AR") != 0 && std::strcmp(mode, "CT") != 0) return false;
  if (std::strcmp(norm, "NORMAL") != 0 && std::strcmp(norm, "NORMALIZED") != 0) return false;
  o.mode = std::strcmp(mode, "CT") == 0 ? ZENTHOR_CT : ZENTHOR_AR;
  o.normalized = std::strcmp(norm, "NORMALIZED") == 0 ? ZENTHOR_NORMALIZED : ZENTHOR_NORMAL;
  o.first = std::atof(argv[7 + a]);
  o.last = std::atof(argv[8 + a]);
  // Infinite points would make the truncation point unbounded.
  if (!(o.first > 0.0 && o.last >= o.first && std::isfinite(o.last))) return false;
  return ReadCount(argv[9 + a], 1, kZenthorMaxPoints, o.points);
}

// Loads a description into a container; a failure ends the program.
void Load(TRule& container, const char* path) {
  if (container.LoadDescription(path, 0) != 0) Abort("Zenthor is aborted");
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
  if (argc != 10 && argc != 11) {
    Message(kUsage);
    return 1;
  }
  Options o;
  if (!ReadOptions(argc, argv, o)) {
    Message("Invalid parameter");
    return 1;
  }
  std::vector<double> points(o.points);
  double step = o.points > 1 ? (o.last - o.first) / (o.points - 1) : 0.0;
  for (int i = 0; i < o.points; ++i) points[i] = o.first + i * step;

  // Every state of the description counts, also one without incoming
  // transitions; rewards and probabilities left out are 0.
  TSparseMatrix<double> Q(1);
  Load(Q, o.q);
  Q.EnsureSize(Q.StateCount());
  Q.ClearDescription(0);
  TVector<double> R(0);
  Load(R, o.r);
  if (R.Size() < R.StateCount()) R.Size(R.StateCount());
  R.ClearDescription(0);
  double rmin = 1e200, rmax = 0.0;
  for (int i = 0; i < Q.Size(); ++i) {
    if (R(i) <= rmin) rmin = R(i);
    if (R(i) > rmax) rmax = R(i);
  }
  TVector<double> P0(0);
  if (o.p0 != nullptr) {
    Load(P0, o.p0);
    // A given distribution is never mistaken for a missing one.
    if (P0.Size() < P0.StateCount()) P0.Size(P0.StateCount());
    P0.ClearDescription(0);
  }

  static double results[kZenthorMaxPoints][kZenthorMaxMoments];  // cleared: zeros
  int status = Zenthor(Q, R, P0, o.mode, o.normalized, o.points, points.data(), o.moments, 1e-50, results);

  FILE* out = std::fopen(o.result, "w");
  if (out == nullptr) {
    Message("Cannot create result file");
    return 1;
  }
  if (status != 0) {  // the kernel has said why; no lines of an unfilled table
    std::fclose(out);
    return 1;
  }
  if (o.mode == ZENTHOR_CT && rmin <= 0.0) {
    Message("There is non-positive reward rate");
    std::fclose(out);
    return 1;
  }
  for (int i = 0; i < o.points; ++i) {
    std::fprintf(out, "%lg", points[i]);
    for (int m = 0; m < o.moments; ++m) std::fprintf(out, "\t%18.12lg", results[i][m]);
    Bounds b = BoundsAt(o, rmin, rmax, points[i]);
    std::fprintf(out, "\t%lg\t%lg\n", b.lo, b.hi);
  }
  if (std::fclose(out) != 0) {
    Message("Cannot write result file");
    return 1;
  }
  return 0;
}
