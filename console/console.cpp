// Console conventions of the suite: diagnostics on stderr, flushed at once.
#include <cstdio>
#include <cstdlib>

#include "console.h"

void Message(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

void Message(const char* format, int value) {
  std::fprintf(stderr, format, value);
  std::fflush(stderr);
}

void Message(const char* format, double value) {
  std::fprintf(stderr, format, value);
  std::fflush(stderr);
}

void Abort(const char* text) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  // Going through EndProgram lets a host that set throwing catch ProgramEnd with status -1 instead
  // of losing the process.
  EndProgram(-1);
}

namespace {
// False by default, so EndProgram calls exit unless ThrowProgramEnd(true) was called; fuzzing
// builds always throw.
bool throwOnEnd = false;
}

void ThrowProgramEnd(bool on) { throwOnEnd = on; }

void EndProgram(int status) {
#ifdef MRS_FUZZING
  throw ProgramEnd{status};
#else
  if (throwOnEnd) throw ProgramEnd{status};
  std::exit(status);
#endif
}
