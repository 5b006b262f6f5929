#include "threads.h"

#include <cerrno>
#include <cstdlib>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

int threadCount = 0;  // 0: not set, one per idle core

int Cores() {
#ifdef _OPENMP
  return omp_get_num_procs();
#else
  return 1;
#endif
}

// The cores nothing else runs on, by the last minute's load average, at least
// one. Threads that wait for each other at every step lose far more than they
// gain once they share a core with other work: on two cores under a load of
// 12, two threads took six times as long as one.
int IdleCores() {
  const int cores = Cores();
  double load[1] = {0.0};
  if (getloadavg(load, 1) != 1 || !(load[0] >= 0.0)) return cores;
  const double busy = load[0] + 0.1;  // a whole core counts as busy from 0.9 on
  return busy >= cores - 1 ? 1 : cores - static_cast<int>(busy);
}

}  // namespace

void SetThreadCount(int n) { threadCount = n > 0 ? n : 0; }

int ThreadCount() {
#ifdef _OPENMP
  // OMP_NUM_THREADS and the like do not decide: the command line alone does.
  // The idle cores are counted once, so that a run keeps one count.
  static const int idle = IdleCores();
  return threadCount > 0 ? threadCount : idle;
#else
  return 1;
#endif
}

int ThreadsFor(long long blocks) {
  const int t = ThreadCount();
  return blocks < t ? static_cast<int>(blocks < 1 ? 1 : blocks) : t;
}

bool ParseThreadCount(const char* text, int& n) {
  if (text == nullptr || *text < '0' || *text > '9') return false;  // no sign, no space
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || v < 1 || v > kMaxThreads) return false;
  n = static_cast<int>(v);
  return true;
}

std::string ThreadCountError(const char* text) {
  return "Bad number of threads in option '-threads': '" + std::string(text ? text : "") +
         "' (a whole number from 1 to 1024 is expected)!";
}

const char* ThreadCountMissing() { return "Missing the argument of option '-threads'!"; }
