// Rulcast: compiles a model description into its compiled description.
#include <cstdio>
#include <cstring>
#include <string>

#include "compiler.h"
#include "console.h"
#include "outofmemory.h"
#include "outputfile.h"

namespace {

bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) return true;
  return false;
}

// The first line of a file without its newline.
std::string FirstLine(const char* path) {
  char text[600] = "";
  if (FILE* f = std::fopen(path, "r")) {
    if (!std::fgets(text, sizeof text, f)) text[0] = '\0';
    std::fclose(f);
  }
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  ExitCleanlyWhenOutOfMemory();
  if (argc != 3 || AsksForHelp(argc, argv)) {
    Message("Rulcast  <InFileName> <OutputFileName>");
    return AsksForHelp(argc, argv) ? 0 : 1;
  }
  if (SameFile(argv[1], argv[2])) {
    std::fprintf(stderr, "There was error: the output file '%s' is the input file\n", argv[2]);
    return 3;
  }
  int result = Compile(argv[1], argv[2]);
  if (result == 2)
    std::fprintf(stderr, "There was error: cannot open the input file '%s'\n", argv[1]);
  else if (result == 3)
    std::fprintf(stderr, "There was error: cannot create the output file '%s'\n", argv[2]);
  else if (result == -1)
    std::fprintf(stderr, "There was error: %s:%d: %s\n", argv[1], CompileErrorLine(), FirstLine(argv[2]).c_str());
  else if (result != 0)
    std::fprintf(stderr, "There was error: cannot redirect the output to '%s'\n", argv[2]);
  return result;
}
