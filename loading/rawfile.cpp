#include "rawfile.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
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

// Splits line in place; keeps at most three tokens, returns how many.
int SplitTokens(char* p, char** tok) {
  int count = 0;
  while (count < 3) {
    while (*p && kTable.is[static_cast<unsigned char>(*p)]) ++p;
    if (*p == '\0') break;
    tok[count++] = p;
    while (*p && !kTable.is[static_cast<unsigned char>(*p)]) ++p;
    if (*p == '\0') break;
    *p++ = '\0';
  }
  return count;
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
    std::memcpy(text_, start, len);
    text_[len] = '\0';
    pos_ += len;
    ++number_;
    line.number = number_;
    line.count = SplitTokens(text_, line.tok);
    if (line.count > 0) return true;
  }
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
  if (!reader.open(path)) {
    std::fprintf(stderr, "Can not open input file! ('%s')\n", path);
    return 1;
  }
  RawSection section = RawSection::kTop;
  RawLine line;
  while (reader.next(line)) {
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
          std::fprintf(stderr, "In line %d: unexpected token '%s'!\n", line.number, first);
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
