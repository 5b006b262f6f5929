// Gaugent <input> <output>: bounds of Pr(X <= x), Pr(X < x), Pr(X >= x) and
// Pr(X > x) for every input line "x a b m0 m1 ...".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console.h"
#include "gaugent.h"
#include "outofmemory.h"
#include "outputfile.h"
#include "readablefile.h"
#include "resultformat.h"

namespace {

// Lines are read in pieces of at most this many characters.
const int kLineChars = 998;
const char* kUsage = "Gaugent  <InFileName> <OutputFileName> [-csv] [-precision <digits>]";

// An invalid line ends the program; the lines before it keep their output.
// Without any, the file of that name stays as it was.
[[noreturn]] void InvalidLine(OutputFile& out, bool wroteCases, long lineNo, const char* why) {
  if (wroteCases) out.Commit();
  else out.Discard();
  std::fprintf(stderr, "Invalid input (line %ld: %s)\n", lineNo, why);
  std::fflush(stderr);
  std::exit(-1);
}

// -precision N and -csv may follow the two file names; 1 when something else does.
// -csv and -precision N after the two file names; 1 after the message of a
// bad one, 2 for a word that is no option (the usage follows).
int ReadFormatOptions(int argc, char** argv, ResultFormat& f) {
  for (int a = 3; a < argc; ++a) {
    if (std::strcmp(argv[a], "-csv") == 0) {
      f.csv = true;
    } else if (std::strcmp(argv[a], "-precision") == 0) {
      if (a + 1 >= argc || !ParsePrecision(argv[a + 1], f.precision)) {
        std::fprintf(stderr, "%s\n", PrecisionError(a + 1 < argc ? argv[a + 1] : "").c_str());
        return 1;
      }
      ++a;
    } else if (argv[a][0] == '-') {
      std::fprintf(stderr, "Unknown option: '%s'!\n", argv[a]);
      return 1;
    } else {
      return 2;
    }
  }
  return 0;
}

// x, le, lt, ge, gt in the usual form, or with -precision / -csv.
void WriteLine(FILE* out, const ResultFormat& f, double x, double le, double lt, double ge,
               double gt) {
  if (!f.csv && f.precision == 0) {
    std::fprintf(out, "%lg \t %lg \t %lg \t %lg \t %lg\n", x, le, lt, ge, gt);
    return;
  }
  const int p = f.precision > 0 ? f.precision : 6;
  const char* sep = f.csv ? "," : " \t ";
  std::fprintf(out, "%.*lg%s%.*lg%s%.*lg%s%.*lg%s%.*lg\n", p, x, sep, p, le, sep, p, lt, sep, p, ge,
               sep, p, gt);
}

// A result of this program: the CSV header, or a line of five numbers
// separated as WriteLine separates them. Input lines are separated by blanks
// alone, so swapped file names never replace an input by results.
bool IsGaugentResult(const std::string& path) {
  char line[kLineChars + 1] = "";
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
    std::fclose(f);
  }
  if (std::strcmp(line, "x,le,lt,ge,gt\n") == 0) return true;
  const char* p = line;
  for (int field = 0; field < 5; ++field) {
    if (field > 0) {
      if (std::strncmp(p, " \t ", 3) == 0) p += 3;
      else if (*p == ',') p += 1;
      else return false;
    }
    char* end = nullptr;
    std::strtod(p, &end);
    if (end == p) return false;
    p = end;
  }
  return std::strcmp(p, "\n") == 0 || *p == '\0';
}

const ReplaceableFile kGaugentResult = {"a result file of Gaugent", IsGaugentResult};

}  // namespace

int main(int argc, char** argv) {
  ExitCleanlyWhenOutOfMemory();
  if (argc == 2 && IsHelpOption(argv[1])) {
    std::fprintf(stderr, "%s\n", kUsage);
    return 0;
  }
  ResultFormat format;
  const int bad = argc < 3 ? 2 : ReadFormatOptions(argc, argv, format);
  if (bad != 0) {
    if (bad == 2) std::fprintf(stderr, "%s\n", kUsage);
    return 1;
  }
  // A device such as /dev/zero would never end; a pipe ends with its writer.
  const std::string special = CheckReadableFile(argv[1], true);
  if (!special.empty()) {
    std::fprintf(stderr, "Cannot read input file: %s\n", special.c_str());
    std::exit(-1);
  }
  FILE* in = std::fopen(argv[1], "r");
  if (in == nullptr) {
    std::fprintf(stderr, "Cannot open input file '%s'\n", argv[1]);
    std::exit(-1);
  }
  OutputFile out;
  std::string why;
  if (!out.Open(argv[2], {argv[1]}, &why, &kGaugentResult)) {
    std::fprintf(stderr, "Cannot create output file (%s)\n", why.c_str());
    std::exit(-1);
  }
  if (format.csv) std::fputs("x,le,lt,ge,gt\n", out.file());
  char line[kLineChars + 1];
  long lineNo = 1;  // the line the next piece belongs to
  bool wroteCases = false;
  while (std::fgets(line, sizeof line, in) != nullptr) {
    long thisLine = lineNo;
    if (std::strchr(line, '\n')) ++lineNo;
    if (GaugentBlankLine(line)) continue;
    GaugentCase c;
    const char* reason = "";
    if (!GaugentParseLine(line, c, &reason)) InvalidLine(out, wroteCases, thisLine, reason);
    double le, lt, ge, gt;
    Gaugent(c.n, c.moments, c.x, c.a, c.b, le, lt, ge, gt);
    WriteLine(out.file(), format, c.x, le, lt, ge, gt);
    wroteCases = true;
  }
  std::fclose(in);
  if (!out.Commit()) Abort("Cannot write output file");
  return 0;
}
