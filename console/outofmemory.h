// A failed allocation ends the program with a message and status 1 instead of
// an abort: exit() runs the clean-up that removes unfinished result files.
// Every program calls ExitCleanlyWhenOutOfMemory first thing in main.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

[[noreturn]] inline void ExitOutOfMemory() {
  // Nothing is allocated here: the message goes out as it is.
  static const char kText[] = "Out of memory: the model does not fit in the memory of this machine!\n";
  std::fflush(stdout);
  if (write(2, kText, sizeof kText - 1) < 0) std::_Exit(1);
  std::exit(1);
}

inline void ExitCleanlyWhenOutOfMemory() { std::set_new_handler(ExitOutOfMemory); }
