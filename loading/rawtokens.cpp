#include "rawtokens.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kDelimiters = " \n\r\t,;:(){}[]-_><=";

// A delimiter table: strspn/strcspn rebuild theirs on every call.
struct DelimiterTable {
  bool is[256] = {};
  DelimiterTable() {
    for (const char* c = kDelimiters; *c; ++c) is[static_cast<unsigned char>(*c)] = true;
  }
};
const DelimiterTable kTable;

// Splits line in place; keeps at most four tokens, returns how many.
int SplitTokens(char* line, char** tok, size_t* at) {
  int count = 0;
  char* p = line;
  while (count < 4) {
    while (*p && kTable.is[static_cast<unsigned char>(*p)]) ++p;
    if (*p == '\0') break;
    at[count] = static_cast<size_t>(p - line);
    tok[count++] = p;
    while (*p && !kTable.is[static_cast<unsigned char>(*p)]) ++p;
    if (*p == '\0') break;
    *p++ = '\0';
  }
  return count;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A plain unsigned decimal: digits with at most one point, at least one digit,
// then optionally e or E, an optional '+' and digits.
bool PlainDecimal(const char* s) {
  const char* p = s;
  int digits = 0;
  while (IsDigit(*p)) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (IsDigit(*p)) ++p, ++digits;
  }
  if (digits == 0) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+') ++p;
    if (!IsDigit(*p)) return false;
    while (IsDigit(*p)) ++p;
  }
  return *p == '\0';
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The whitespace-separated word of the line around token k, cut for a message.
std::string WordOf(const RawLine& line, int k) {
  size_t b = line.at[k], e = line.at[k];
  while (b > 0 && !IsBlank(line.text[b - 1])) --b;
  while (e < line.length && !IsBlank(line.text[e]) && line.text[e] != '\0') ++e;
  return CutForMessage(line.text + b, e - b);
}

// A minus sign just before the token: the delimiters would drop it.
bool Signed(const RawLine& line, int k) { return line.at[k] > 0 && line.text[line.at[k] - 1] == '-'; }

// A negative exponent: the token ends in e or E and the minus follows it.
bool SplitExponent(const RawLine& line, int k) {
  size_t end = line.at[k] + std::strlen(line.tok[k]);
  char last = line.tok[k][0] ? line.tok[k][std::strlen(line.tok[k]) - 1] : '\0';
  return (last == 'e' || last == 'E') && end < line.length && line.text[end] == '-';
}

std::string LineMessage(int number, const std::string& text) {
  return "In line " + std::to_string(number) + ": " + text + "\n";
}

// Token k as a state index; "" or the refusal.
std::string CheckIndex(const RawLine& line, int k, int* out) {
  const char* t = line.tok[k];
  bool digits = *t != '\0';
  for (const char* p = t; *p; ++p) digits = digits && IsDigit(*p);
  if (!digits || Signed(line, k))
    return LineMessage(line.number,
                       "state index '" + WordOf(line, k) + "' is not a whole number without a sign!");
  long value = 0;
  for (const char* p = t; *p; ++p) {
    value = value * 10 + (*p - '0');
    if (value > kRawMaxIndex)
      return LineMessage(line.number, "state index '" + CutForMessage(t, std::strlen(t)) + "' is out of range!");
  }
  *out = static_cast<int>(value);
  return "";
}

// Token k as a rate or value (what names it); "" or the refusal.
std::string CheckValue(const RawLine& line, int k, const char* what, double* out) {
  const char* t = line.tok[k];
  auto quoted = [t] { return CutForMessage(t, std::strlen(t)); };  // for a refusal only: not on every line
  if (!PlainDecimal(t) || Signed(line, k) || SplitExponent(line, k)) {
    char* end = nullptr;
    double v = std::strtod(t, &end);
    if (end != t && *end == '\0' && !std::isfinite(v) && !Signed(line, k))
      return LineMessage(line.number, std::string(what) + " '" + quoted() + "' is not a finite number!");
    return LineMessage(line.number, std::string(what) + " '" + WordOf(line, k) +
                                        "' is not a plain unsigned decimal number!");
  }
  double value = 0.0;
  auto [end, ec] = std::from_chars(t, t + std::strlen(t), value);
  if (ec != std::errc()) value = std::strtod(t, nullptr);  // beyond the range: inf, or a tiny value
  if (!std::isfinite(value))
    return LineMessage(line.number, std::string(what) + " '" + quoted() + "' is not a finite number!");
  *out = value;
  return "";
}

std::string CheckNoMore(const RawLine& line, int fields, const char* after) {
  if (line.count <= fields) return "";
  return LineMessage(line.number, "unexpected token '" + WordOf(line, fields) + "' after the " + after + "!");
}

bool SameWord(const char* token, const char* keyword, bool ignoreCase) {
  return ignoreCase ? strcasecmp(token, keyword) == 0 : std::strcmp(token, keyword) == 0;
}

}  // namespace

// ---------------------------------------------------------------- lines

size_t RawLineLength(const char* text, size_t avail) {
  const size_t take = avail < kRawLineChars ? avail : kRawLineChars;
  const void* nl = std::memchr(text, '\n', take);
  return nl ? static_cast<size_t>(static_cast<const char*>(nl) - text) + 1 : take;
}

void SplitRawLine(const char* text, size_t length, char* work, RawLine& line) {
  std::memcpy(work, text, length);
  work[length] = '\0';
  line.text = text;
  line.length = length;
  // A NUL byte ends no token: the line is kept whole so that it is refused.
  line.hasNul = std::memchr(text, '\0', length) != nullptr;
  line.count = SplitTokens(work, line.tok, line.at);
}

RawKeyword RawKeywordOf(const char* token, bool ignoreCase) {
  static const struct {
    const char* word;
    RawKeyword keyword;
  } kWords[] = {{"end", RawKeyword::kEnd},
                {"type", RawKeyword::kType},
                {"description", RawKeyword::kDescription},
                {"matrix", RawKeyword::kMatrix},
                {"vector", RawKeyword::kVector}};
  // Data lines start with a digit: they need no comparison.
  if (!std::isalpha(static_cast<unsigned char>(token[0]))) return RawKeyword::kOther;
  for (const auto& w : kWords)
    if (SameWord(token, w.word, ignoreCase)) return w.keyword;
  return RawKeyword::kOther;
}

std::string CutForMessage(const char* text, size_t length) {
  const size_t kShown = 80;
  std::string out(text, std::min(length, kShown));
  for (char& c : out)
    if (c == '\0') c = ' ';  // a NUL would end the message where it is printed
  if (length > kShown) out += "...";
  return out;
}

std::string RawMatrixFieldMissingMessage(const RawLine& line) {
  if (line.count < 2) return "'To' field missing in matrix definition (line " + std::to_string(line.number) + ")\n";
  if (line.count < 3)
    return "'Rate' field missing in matrix definition (line " + std::to_string(line.number) + ")\n";
  return "";
}

std::string RawVectorFieldMissingMessage(const RawLine& line) {
  if (line.count < 2)
    return "'Value' field missing in vector definition (line " + std::to_string(line.number) + ")\n";
  return "";
}

std::string ParseRawMatrixLine(const RawLine& line, int* from, int* to, double* rate) {
  std::string m = RawMatrixFieldMissingMessage(line);
  if (m.empty()) m = CheckIndex(line, 0, from);
  if (m.empty()) m = CheckIndex(line, 1, to);
  if (m.empty()) m = CheckValue(line, 2, "rate", rate);
  if (m.empty()) m = CheckNoMore(line, 3, "rate");
  return m;
}

std::string ParseRawVectorLine(const RawLine& line, int* index, double* value) {
  std::string m = RawVectorFieldMissingMessage(line);
  if (m.empty()) m = CheckIndex(line, 0, index);
  if (m.empty()) m = CheckValue(line, 1, "value", value);
  if (m.empty()) m = CheckNoMore(line, 2, "value");
  return m;
}

// ---------------------------------------------------------------- messages

namespace {

std::string Quoted(const char* token) { return CutForMessage(token, std::strlen(token)); }

}  // namespace

std::string RawNulByteMessage(int number) {
  return LineMessage(number, "a NUL byte: this is not a text file!");
}

std::string RawUnexpectedTokenMessage(const RawLine& line) {
  return LineMessage(line.number, "unexpected token '" + Quoted(line.tok[0]) + "'!");
}

std::string RawUnnamedMessage(const RawLine& line) {
  std::string text = Quoted(line.tok[0]);
  text.insert(0, 1, '\'');
  return LineMessage(line.number, text + "' without a name!");
}

std::string RawUnknownNameMessage(const RawLine& line) {
  return LineMessage(line.number, "Unknown matrix name '" + Quoted(line.count > 1 ? line.tok[1] : "") + "'!");
}

// No line number and no newline: the words the format has always used.
std::string RawNoMatrixMessage(const RawLine& line) {
  return "No matrix definition found prior to vector '" + Quoted(line.count > 1 ? line.tok[1] : "") + "'!";
}

std::string RawBeyondVectorMessage(int number, long long index, long long length) {
  return LineMessage(number, "state index " + std::to_string(index) + " is beyond the vector length " +
                                 std::to_string(length) + "!");
}

// ---------------------------------------------------------------- numbers

long RawIndex(const char* token) {
  long value = 0;
  const char* p = token;
  if (*p >= '0' && *p <= '9') {
    // Plain digits, the form every writer uses.
    while (*p >= '0' && *p <= '9') {
      if (value > (LONG_MAX - 9) / 10) return std::strtol(token, nullptr, 10);
      value = value * 10 + (*p++ - '0');
    }
    return value;
  }
  return std::strtol(token, nullptr, 10);
}

double RawValue(const char* token) {
  // from_chars reads the usual decimal forms; hexadecimal, a '+' sign and
  // out-of-range values are left to atof, which reads them its own way.
  if (*token != '+' && !std::strpbrk(token, "xX")) {
    double value = 0.0;
    auto [end, ec] = std::from_chars(token, token + std::strlen(token), value);
    if (ec == std::errc()) return value;
    if (end == token) return 0.0;  // no number at all: atof gives 0 as well
  }
  return std::atof(token);
}
