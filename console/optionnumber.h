// Numbers in command-line options, read strictly: the whole token, in range,
// and a whole number where a count is meant. "3x", "2.5" for a count, "nan",
// "inf", "1e400" or an empty text are refused, never read as their prefix or
// as 0; the caller words the refusal with the option's name.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdlib>

// text as a whole decimal number (an optional sign, digits) in [lo, hi].
inline bool OptionInteger(const char* text, long long lo, long long hi, long long* out) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;  // no blanks, no empty text
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// text as a finite decimal number in [lo, hi]: digits with an optional point
// and exponent; no hexadecimal, no "nan" or "inf", no overflow.
inline bool OptionReal(const char* text, double lo, double hi, double* out) {
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  if (!((*p >= '0' && *p <= '9') || (*p == '.' && p[1] >= '0' && p[1] <= '9'))) return false;
  for (const char* q = p; *q; ++q)
    if (*q == 'x' || *q == 'X') return false;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text, &end);
  if (*end != '\0' || !std::isfinite(v) || (errno == ERANGE && std::fabs(v) > 1.0) || v < lo || v > hi) return false;
  *out = v;
  return true;
}
