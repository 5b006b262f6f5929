// Spawnix: lists the states of a model description, extra states first.
#include <cstdio>

#include "trule.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    Message("Spawnix <InFileName> <OutputFileName>");
    return 1;
  }
  TRule rule;
  if (rule.LoadDescription(argv[1], 1) != 0) Abort("Spawnix is aborted");
  FILE* out = std::fopen(argv[2], "w");
  if (!out) Abort("Cannot create output file");
  for (int index = 0;; ++index) {
    const char* name = rule.GetIndex(index);
    if (name[0] == '\0') break;
    std::fprintf(out, name[0] == '@' ? "%s\n" : "[%s]\n", name);
  }
  std::fclose(out);
  return 0;
}
