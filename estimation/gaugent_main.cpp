// Gaugent <input> <output>: bounds of Pr(X <= x), Pr(X < x), Pr(X >= x) and
// Pr(X > x) for every input line "x a b m0 m1 m2 ...".
#include <cstdio>
#include <cstring>

#include "gaugent.h"
#include "trule.h"

namespace {

// Lines are read in pieces of at most this many characters.
const int kLineChars = 998;
// x, a, b and at most 17 moments.
const int kMaxFields = 20;

// Splits a line at runs of spaces (the newline stays on the last field).
int SplitFields(char* line, char** fields) {
  int count = 0;
  for (char* f = std::strtok(line, " "); f != nullptr && count < kMaxFields;
       f = std::strtok(nullptr, " "))
    fields[count++] = f;
  return count;
}

bool ReadNumber(const char* field, double* value) {
  return std::sscanf(field, "%lg", value) == 1;
}

// One input line to one output line; an unusable line ends the program.
void HandleLine(char* line, FILE* out) {
  char* fields[kMaxFields];
  int count = SplitFields(line, fields);
  double x, a, b;
  if (count < 3 || !ReadNumber(fields[0], &x) || !ReadNumber(fields[1], &a) ||
      !ReadNumber(fields[2], &b))
    Abort("Invalid input");
  double moments[kMaxFields];
  int n = 0;
  while (3 + n < count && ReadNumber(fields[3 + n], &moments[n])) n++;
  if (n == 0 || moments[0] != 1.0) Abort("Invalid input");
  double le, lt, ge, gt;
  Gaugent(n, moments, x, a, b, le, lt, ge, gt);
  std::fprintf(out, "%lg \t %lg \t %lg \t %lg \t %lg\n", x, le, lt, ge, gt);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "%s\n", "Gaugent  <InFileName> <OutputFileName>");
    return 1;
  }
  FILE* in = std::fopen(argv[1], "r");
  if (in == nullptr) Abort("Cannot open input file");
  FILE* out = std::fopen(argv[2], "w");
  if (out == nullptr) Abort("Cannot create output file");
  char line[kLineChars + 1];
  while (std::fgets(line, sizeof line, in) != nullptr) HandleLine(line, out);
  std::fclose(in);
  std::fclose(out);
  return 0;
}
