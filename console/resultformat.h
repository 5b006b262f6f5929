// How the programs write the numbers of their result files when asked to:
// -precision N (significant digits, 17 round-trips every double) and -csv
// (one header line naming the columns, then comma-separated rows).
#pragma once

#include <string>

struct ResultFormat {
  int precision = 0;  // 0: the program's own format
  bool csv = false;
};

// The argument of -precision: true for a whole number from 1 to 17.
bool ParsePrecision(const char* text, int& precision);
// The message for an argument that is not one.
std::string PrecisionError(const char* text);

// v in general notation with digits significant digits, as "%.*g" writes it.
std::string FormatNumber(double v, int digits);

// The same into out (at least kGeneralSize bytes), right-aligned in width
// characters (at most kGeneralSize − 1) as "%*.*g" pads it; returns the
// length, without a terminator.
// Several times faster than printf, for the files of one number per state.
constexpr int kGeneralSize = 48;
int FormatGeneral(char* out, double v, int digits, int width = 0);

// A CSV field: in double quotes, quotes doubled, when it holds a comma, a
// quote or a line break; otherwise as it is.
std::string CsvField(const std::string& text);
