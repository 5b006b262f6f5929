// Gaugent <input> <output>: bounds of Pr(X <= x), Pr(X < x), Pr(X >= x) and
// Pr(X > x) for every input line "x a b m0 m1 ...".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gaugent.h"
#include "outputfile.h"
#include "trule.h"

namespace {

// Lines are read in pieces of at most this many characters.
const int kLineChars = 998;
const char* kUsage = "Gaugent  <InFileName> <OutputFileName>";

// An invalid line ends the program; the lines before it keep their output.
[[noreturn]] void InvalidLine(OutputFile& out, long lineNo, const char* why) {
  out.Commit();
  std::fprintf(stderr, "Invalid input (line %ld: %s)\n", lineNo, why);
  std::fflush(stderr);
  std::exit(-1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 0;
  }
  if (argc != 3) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 1;
  }
  FILE* in = std::fopen(argv[1], "r");
  if (in == nullptr) {
    std::fprintf(stderr, "Cannot open input file '%s'\n", argv[1]);
    std::exit(-1);
  }
  OutputFile out;
  std::string why;
  if (!out.Open(argv[2], {argv[1]}, &why)) {
    std::fprintf(stderr, "Cannot create output file (%s)\n", why.c_str());
    std::exit(-1);
  }
  char line[kLineChars + 1];
  long lineNo = 1;  // the line the next piece belongs to
  while (std::fgets(line, sizeof line, in) != nullptr) {
    long thisLine = lineNo;
    if (std::strchr(line, '\n')) ++lineNo;
    if (GaugentBlankLine(line)) continue;
    GaugentCase c;
    const char* reason = "";
    if (!GaugentParseLine(line, c, &reason)) InvalidLine(out, thisLine, reason);
    double le, lt, ge, gt;
    Gaugent(c.n, c.moments, c.x, c.a, c.b, le, lt, ge, gt);
    std::fprintf(out.file(), "%lg \t %lg \t %lg \t %lg \t %lg\n", c.x, le, lt, ge, gt);
  }
  std::fclose(in);
  if (!out.Commit()) Abort("Cannot write output file");
  return 0;
}
