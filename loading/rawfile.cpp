#include "rawfile.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* kDelimiters = " \n\r\t,;:(){}[]-_><=";
constexpr size_t kLineChars = 1022;
constexpr size_t kBufferBytes = 1 << 20;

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
  const std::string quoted = CutForMessage(t, std::strlen(t));
  if (!PlainDecimal(t) || Signed(line, k) || SplitExponent(line, k)) {
    char* end = nullptr;
    double v = std::strtod(t, &end);
    if (end != t && *end == '\0' && !std::isfinite(v) && !Signed(line, k))
      return LineMessage(line.number, std::string(what) + " '" + quoted + "' is not a finite number!");
    return LineMessage(line.number, std::string(what) + " '" + WordOf(line, k) +
                                        "' is not a plain unsigned decimal number!");
  }
  double value = 0.0;
  auto [end, ec] = std::from_chars(t, t + std::strlen(t), value);
  if (ec != std::errc()) value = std::strtod(t, nullptr);  // beyond the range: inf, or a tiny value
  if (!std::isfinite(value))
    return LineMessage(line.number, std::string(what) + " '" + quoted + "' is not a finite number!");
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

RawLineReader::~RawLineReader() {
  if (file_) std::fclose(file_);
}

bool RawLineReader::open(const char* path) {
  file_ = std::fopen(path, "rb");
  if (!file_) return false;
  // No larger than a small file needs: zero-filling 1 MB for every small file
  // read (the fuzzers read thousands a second) cost more than the reading.
  size_t bytes = kBufferBytes;
  struct stat info;
  if (fstat(fileno(file_), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<unsigned long long>(info.st_size) < kBufferBytes)
    bytes = std::max<size_t>(static_cast<size_t>(info.st_size) + 1, 4 * (kLineChars + 2));
  buffer_.resize(bytes);
  return true;
}

// Moves the unread rest to the front and reads more; false when nothing is left.
bool RawLineReader::fill() {
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (!eof_ && end_ < buffer_.size()) {
    size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    if (got == 0) eof_ = true;
    end_ += got;
  }
  return end_ > pos_;
}

bool RawLineReader::next(RawLine& line) {
  for (;;) {
    if (end_ - pos_ <= kLineChars && !eof_) fill();
    if (pos_ >= end_) return false;
    // A line is everything up to its newline, but never more than 1022 characters.
    size_t avail = end_ - pos_;
    size_t take = avail < kLineChars ? avail : kLineChars;
    const char* start = buffer_.data() + pos_;
    const void* nl = std::memchr(start, '\n', take);
    size_t len = nl ? static_cast<const char*>(nl) - start + 1 : take;
    pos_ += len;
    ++number_;
    line.number = number_;
    // A NUL byte ends no token: the line is kept whole so that it is refused.
    line.hasNul = std::memchr(start, '\0', len) != nullptr;
    SplitRawLine(start, len, text_, line);
    if (line.count > 0 || line.hasNul) return true;
  }
}

// ---------------------------------------------------------------- lines

void SplitRawLine(const char* text, size_t length, char* work, RawLine& line) {
  std::memcpy(work, text, length);
  work[length] = '\0';
  line.text = text;
  line.length = length;
  line.count = SplitTokens(work, line.tok, line.at);
}

std::string CutForMessage(const char* text, size_t length) {
  const size_t kShown = 80;
  std::string out(text, std::min(length, kShown));
  for (char& c : out)
    if (c == '\0') c = ' ';  // a NUL would end the message where it is printed
  if (length > kShown) out += "...";
  return out;
}

std::string ParseRawMatrixLine(const RawLine& line, int* from, int* to, double* rate) {
  if (line.count < 2) return "'To' field missing in matrix definition (line " + std::to_string(line.number) + ")\n";
  if (line.count < 3)
    return "'Rate' field missing in matrix definition (line " + std::to_string(line.number) + ")\n";
  std::string m = CheckIndex(line, 0, from);
  if (m.empty()) m = CheckIndex(line, 1, to);
  if (m.empty()) m = CheckValue(line, 2, "rate", rate);
  if (m.empty()) m = CheckNoMore(line, 3, "rate");
  return m;
}

std::string ParseRawVectorLine(const RawLine& line, int* index, double* value) {
  if (line.count < 2)
    return "'Value' field missing in vector definition (line " + std::to_string(line.number) + ")\n";
  std::string m = CheckIndex(line, 0, index);
  if (m.empty()) m = CheckValue(line, 1, "value", value);
  if (m.empty()) m = CheckNoMore(line, 2, "value");
  return m;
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

// ---------------------------------------------------------------- sections

int WalkRawFile(const char* path, RawFileVisitor& visitor, bool ignoreCase) {
  RawLineReader reader;
  const std::string special = CheckReadableFile(path, true);
  if (!special.empty()) {
    std::fprintf(stderr, "Can not read input file: %s\n", special.c_str());
    return 1;
  }
  if (!reader.open(path)) {
    std::fprintf(stderr, "Can not open input file! ('%s')\n", path);
    return 1;
  }
  RawSection section = RawSection::kTop;
  RawLine line;
  while (reader.next(line)) {
    if (line.hasNul) {
      std::fprintf(stderr, "In line %d: a NUL byte: this is not a text file!\n", line.number);
      return 1;
    }
    const char* first = line.tok[0];
    if (section != RawSection::kTop && SameWord(first, "end", ignoreCase)) {
      RawSection closed = section;
      section = RawSection::kTop;
      if (closed == RawSection::kMatrix || closed == RawSection::kVector)
        if (int status = visitor.closeSection(closed)) return status;
      continue;
    }
    int status = 0;
    switch (section) {
      case RawSection::kDescription:
        break;
      case RawSection::kMatrix:
        if (line.count < 2) {
          std::fprintf(stderr, "'To' field missing in matrix definition (line %d)\n", line.number);
          return 1;
        }
        if (line.count < 3) {
          std::fprintf(stderr, "'Rate' field missing in matrix definition (line %d)\n",
                       line.number);
          return 1;
        }
        status = visitor.matrixLine(line);
        break;
      case RawSection::kVector:
        if (line.count < 2) {
          std::fprintf(stderr, "'Value' field missing in vector definition (line %d)\n",
                       line.number);
          return 1;
        }
        status = visitor.vectorLine(line);
        break;
      case RawSection::kTop:
        if (SameWord(first, "type", ignoreCase)) break;
        if (SameWord(first, "description", ignoreCase)) {
          section = RawSection::kDescription;
        } else if (SameWord(first, "matrix", ignoreCase)) {
          status = visitor.openMatrix(line);
          section = RawSection::kMatrix;
        } else if (SameWord(first, "vector", ignoreCase)) {
          status = visitor.openVector(line);
          section = RawSection::kVector;
        } else {
          std::fprintf(stderr, "In line %d: unexpected token '%s'!\n", line.number,
                       CutForMessage(first, std::strlen(first)).c_str());
          return 1;
        }
        break;
    }
    if (status != 0) return status;
  }
  if (section == RawSection::kMatrix || section == RawSection::kVector)
    return visitor.closeSection(section);
  return 0;
}
