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
    if (IsHelpOption(argv[i])) return true;
  return false;
}

// A compiled description starts with one of the lines the compiler writes
// first; no description that compiles can start that way, so swapped
// arguments never replace a description by its compiled form.
bool IsCompiledDescription(const std::string& path) {
  char text[600] = "";
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    if (!std::fgets(text, sizeof text, f)) text[0] = '\0';
    std::fclose(f);
  }
  int id = 0, used = 0;
  if (std::sscanf(text, "State %d %n", &id, &used) == 1 && used > 0) return true;
  for (const char* start : {"Const: ", "Var: ", "ExtraState @", "End_Condition\n"})
    if (std::strncmp(text, start, std::strlen(start)) == 0) return true;
  return false;
}

const ReplaceableFile kCompiledDescription = {"a compiled description", IsCompiledDescription};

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
  std::string compiled, errorLine;
  int result = CompileText(argv[1], compiled, errorLine);
  if (result == 2) {
    std::fprintf(stderr, "There was error: cannot open the input file '%s'\n", argv[1]);
    return 2;
  }
  if (result == -1) {
    // The error line goes beside the description, where the engine leaves it
    // too; the output file is not touched.
    WriteErrorFile(argv[1], errorLine);
    while (!errorLine.empty() && (errorLine.back() == '\n' || errorLine.back() == '\r')) errorLine.pop_back();
    std::fprintf(stderr, "There was error: %s:%d: %s\n", argv[1], CompileErrorLine(), errorLine.c_str());
    return -1;
  }
  OutputFile out;
  std::string why;
  if (!out.Open(argv[2], {argv[1]}, &why, &kCompiledDescription)) {
    if (why.find("exists and is not") != std::string::npos)
      std::fprintf(stderr, "There was error: %s\n", why.c_str());
    else
      std::fprintf(stderr, "There was error: cannot create the output file '%s'\n", argv[2]);
    return 3;
  }
  std::fwrite(compiled.data(), 1, compiled.size(), out.file());
  if (!out.Commit()) {
    std::fprintf(stderr, "There was error: cannot create the output file '%s'\n", argv[2]);
    return 3;
  }
  return 0;
}
