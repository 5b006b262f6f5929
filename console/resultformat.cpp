#include "resultformat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

bool ParsePrecision(const char* text, int& precision) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 17) return false;
  precision = static_cast<int>(v);
  return true;
}

std::string PrecisionError(const char* text) {
  return std::string("Bad argument of option '-precision': '") + text +
         "' (a whole number from 1 to 17 is expected)!";
}

std::string FormatNumber(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  return text;
}

std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}
