// Compile: runs the parser over a description and collects the compiled
// description in memory; the scanner's echo goes there too.
#include "compiler.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console.h"
#include "emitter.h"
#include "lexer.h"
#include "outputfile.h"
#include "parser.h"

namespace {

int g_errorLine = 0;

// The error line: the message and the offending source line (its newline
// kept). Lines are read in pieces of 498 characters; past the end of the file
// the last line read stays.
std::string ErrorLine(const char* inputName, const std::string& message, int line) {
  std::string text;
  if (FILE* in = std::fopen(inputName, "rb")) {
    char piece[499] = "";
    for (int i = 0; i < line; ++i)
      if (!std::fgets(piece, sizeof piece, in)) break;
    std::fclose(in);
    text = piece;
  }
  return message + "  -> " + text;
}

}  // namespace

int CompileText(const char* inputName, std::string& compiled, std::string& errorLine) {
  compiled.clear();
  errorLine.clear();
  FILE* in = std::fopen(inputName, "rb");
  if (!in) return 2;
  char* buffer = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&buffer, &size);
  if (!out) Abort("Out of memory");
  ResetSymbols();
  SetOutput(out);
  if (!LexRestart(in, out)) {  // e.g. the description is a directory
    std::fclose(in);
    std::fclose(out);
    std::free(buffer);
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
  if (ok) compiled.assign(buffer, size);
  std::free(buffer);
  if (ok) return 0;
  errorLine = ErrorLine(inputName, message, line);
  return -1;
}

int Compile(const char* inputName, const char* outputName) {
  std::string compiled, errorLine;
  int status = CompileText(inputName, compiled, errorLine);
  if (status == 2) return 2;
  FILE* out = std::fopen(outputName, "w");
  if (!out) return 3;
  const std::string& text = status == 0 ? compiled : errorLine;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  return status;
}

int CompileErrorLine() { return g_errorLine; }

bool WriteErrorFile(const char* inputName, const std::string& errorLine) {
  const std::string kept = std::string(inputName) + "_compiled";
  std::string temporary;
  FILE* f = CreateUniqueFile(kept + ".", "", &temporary);
  if (!f) return false;
  mode_t mask = umask(0);  // the usual mode of a new file, not mkstemp's 0600
  umask(mask);
  fchmod(fileno(f), 0666 & ~mask);
  bool ok = std::fwrite(errorLine.data(), 1, errorLine.size(), f) == errorLine.size();
  ok = std::fclose(f) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), kept.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  ForgetAtExit(temporary);
  return ok;
}
