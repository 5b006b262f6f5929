// Spawnix: lists the states of a model description, extra states first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "outofmemory.h"
#include "outputfile.h"
#include "readablefile.h"
#include "trule.h"

int main(int argc, char** argv) {
  ExitCleanlyWhenOutOfMemory();
  bool help = argc == 2 && IsHelpOption(argv[1]);
  if (argc != 3) {
    Message("Spawnix <InFileName> <OutputFileName>");
    return help ? 0 : 1;
  }
  // A device would be read without end (a folder fails in the scanner, status 2).
  struct stat st;
  const bool folder = ::stat(argv[1], &st) == 0 && S_ISDIR(st.st_mode);
  const std::string special = folder ? std::string() : CheckReadableFile(argv[1], false);
  if (!special.empty()) {
    std::fprintf(stderr, "Cannot read input file: %s\n", special.c_str());
    return 1;
  }
  // The output is checked before the state space is explored, which may take long.
  OutputFile out;
  std::string why;
  if (!out.Open(argv[2], {argv[1]}, &why)) {
    std::fprintf(stderr, "Cannot create output file: %s\n", why.c_str());
    std::fflush(stderr);
    std::exit(-1);
  }
  TRule rule;
  if (rule.LoadDescription(argv[1], 1) != 0) Abort("Spawnix is aborted");
  for (int index = 0;; ++index) {
    const char* name = rule.GetIndex(index);
    if (name[0] == '\0') break;
    std::fprintf(out.file(), name[0] == '@' ? "%s\n" : "[%s]\n", name);
  }
  if (!out.Commit()) Abort("Cannot write output file");
  return 0;
}
