/*
 * Keeps the thread count taken from the command line in one file-local value, and turns it into
 * the number of threads for each pass over row blocks. Without OpenMP, every count is 1.
 */
#include "threads.h"

#include <cerrno>
#include <cstdlib>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace {

int threadCount = 0;  // 0: not set, one per core

int Cores() {
#ifdef _OPENMP
  return omp_get_num_procs();
#else
  return 1;
#endif
}

}  // namespace

void SetThreadCount(int n) { threadCount = n > 0 ? n : 0; }

int ThreadCount() {
#ifdef _OPENMP
  // OMP_NUM_THREADS and the like do not decide: the command line alone does.
  static const int cores = Cores();
  return threadCount > 0 ? threadCount : cores;
#else
  return 1;
#endif
}

int ThreadsFor(long long blocks) {
  const int t = ThreadCount();
  // Never more threads than blocks, and never fewer than one: for 8 threads, 3 blocks give 3 and 0
  // blocks give 1.
  return blocks < t ? static_cast<int>(blocks < 1 ? 1 : blocks) : t;
}

bool ParseThreadCount(const char* text, int& n) {
  // strtol would skip leading spaces and take a sign, so the first character must already be a
  // digit.
  if (text == nullptr || *text < '0' || *text > '9') return false;  // no sign, no space
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // "12x" fails because end stops at 'x', "0" fails v < 1, and a number too long for long fails
  // through ERANGE.
  if (*end != '\0' || errno == ERANGE || v < 1 || v > kMaxThreads) return false;
  n = static_cast<int>(v);
  return true;
}

std::string ThreadCountError(const char* text) {
  return "Bad number of threads in option '-threads': '" + std::string(text ? text : "") +
         "' (a whole number from 1 to 1024 is expected)!";
}

const char* ThreadCountMissing() { return "Missing the argument of option '-threads'!"; }
