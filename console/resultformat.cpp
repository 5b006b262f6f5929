/*
 * Parses and reports the -precision argument and writes doubles in general notation. FormatNumber
 * is a string wrapper over FormatGeneral, so both spell numbers alike. CsvField quotes a field for
 * comma-separated output.
 */
#include "resultformat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>

bool ParsePrecision(const char* text, int& precision) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // Rejects "" because end stays at text, rejects "12x" because *end is 'x', and rejects "0" and
  // "18" because they fall outside 1..17.
  if (end == text || *end != '\0' || v < 1 || v > 17) return false;
  precision = static_cast<int>(v);
  return true;
}

std::string PrecisionError(const char* text) {
  return std::string("Bad argument of option '-precision': '") + text +
         "' (a whole number from 1 to 17 is expected)!";
}

std::string FormatNumber(double v, int digits) {
  char text[kGeneralSize];
  return std::string(text, FormatGeneral(text, v, digits));
}

// std::to_chars in general form with a precision writes what printf's %.*g
// writes, in the C locale; printf keeps its own spelling of inf and nan.
int FormatGeneral(char* out, double v, int digits, int width) {
  // Non-finite values go through snprintf, which pads them itself.
  if (!std::isfinite(v)) return std::snprintf(out, kGeneralSize, "%*.*g", width, digits, v);
  char text[kGeneralSize];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::general, digits);
  const int length = static_cast<int>(r.ptr - text);
  // Width 18 and a 5-character number give pad 13, so 18 characters in all; a width above
  // kGeneralSize - 1 (47) is clamped so the text fits out.
  const int pad = width > length ? std::min(width, kGeneralSize - 1) - length : 0;
  std::memset(out, ' ', pad > 0 ? pad : 0);
  std::memcpy(out + (pad > 0 ? pad : 0), text, length);
  return (pad > 0 ? pad : 0) + length;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    // Each quote is written twice, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}
