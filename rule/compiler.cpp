// Compile: runs the parser over a description and writes the compiled
// description directly into the output file; the scanner's echo goes there too.
#include "compiler.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console.h"
#include "emitter.h"
#include "lexer.h"
#include "parser.h"

namespace {

int g_errorLine = 0;

// Replaces the output by one line: the message and the offending source line.
int WriteErrorLine(const char* inputName, const char* outputName, const std::string& message, int line) {
  FILE* in = std::fopen(inputName, "rb");
  if (!in) return 2;
  char text[499] = "";
  for (int i = 0; i < line; ++i)
    if (!std::fgets(text, sizeof text, in)) break;  // past the end: the last line read stays
  std::fclose(in);
  FILE* out = std::fopen(outputName, "w");
  if (!out) return 3;
  std::fprintf(out, "%s  -> %s", message.c_str(), text);
  std::fclose(out);
  return -1;
}

}  // namespace

int Compile(const char* inputName, const char* outputName) {
  FILE* in = std::fopen(inputName, "rb");
  if (!in) return 2;
  FILE* out = std::fopen(outputName, "w");
  if (!out) {
    std::fclose(in);
    return 3;
  }
  ResetSymbols();
  SetOutput(out);
  if (!LexRestart(in, out)) {  // e.g. the description is a directory
    std::fclose(in);
    std::fclose(out);
    std::remove(outputName);
    std::fprintf(stderr, "input in flex scanner failed\n");
    EndProgram(2);
  }
  std::fclose(in);
  std::string message;
  int line = 0;
  bool ok = ParseModel(message, line);
  g_errorLine = ok ? 0 : line;
  ResetSymbols();
  LexRelease();
  if (ok) std::fputs("END\n", out);
  std::fclose(out);
  if (ok) return 0;
  std::remove(outputName);
  return WriteErrorLine(inputName, outputName, message, line);
}

int CompileErrorLine() { return g_errorLine; }
