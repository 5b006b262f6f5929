// The raw model file as lines, tokens and sections: one walker shared by the
// loaders and plotwen. Lines are read as fgets reads them into 1023 bytes (at
// most 1022 characters; the rest of a longer line is the next line) and split
// at the delimiter set, so decoration such as "->" and ":" is free.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "readablefile.h"

// Largest state index a raw file may name: the state count, one more, stays an
// int. Whether a model of that size fits is the memory check's concern.
#ifdef MRS_FUZZING
constexpr long kRawMaxIndex = 99999;  // fuzzing: the same paths on smaller models
#else
constexpr long kRawMaxIndex = 2147483646;
#endif

// One line with tokens; only the first four tokens are kept (a fourth one
// tells that a data line has more than it may).
struct RawLine {
  int number = 0;  // counted from 1 over every line read, empty ones included
  int count = 0;   // tokens found, at most 4
  char* tok[4] = {nullptr, nullptr, nullptr, nullptr};
  // The line as read, before it was split, and where each token starts in it:
  // messages quote the whole word a token came from ("-2", "2e-5").
  const char* text = nullptr;
  size_t length = 0;
  size_t at[4] = {0, 0, 0, 0};
  bool hasNul = false;  // the line holds a NUL byte: no text file
};

// Splits text[0, length) into line: work (length + 1 bytes) receives the copy
// that the tokens point into; line.text is text itself.
void SplitRawLine(const char* text, size_t length, char* work, RawLine& line);

// The checked contents of a data line. Every number is a plain unsigned
// decimal (an e-notation with a positive exponent is read as such); a sign, a
// negative exponent, any other text where a number belongs, a missing field or
// a token too many is refused with the line. The message is the one the
// readers print, "" when the line is sound.
std::string ParseRawMatrixLine(const RawLine& line, int* from, int* to, double* rate);
std::string ParseRawVectorLine(const RawLine& line, int* index, double* value);

// The input quoted in a message: at most about 80 characters of it.
std::string CutForMessage(const char* text, size_t length);
inline std::string CutForMessage(const std::string& text) { return CutForMessage(text.data(), text.size()); }

// Reads the lines of a file through a large buffer.
class RawLineReader {
 public:
  RawLineReader() = default;
  RawLineReader(const RawLineReader&) = delete;
  RawLineReader& operator=(const RawLineReader&) = delete;
  ~RawLineReader();

  bool open(const char* path);  // false when the file cannot be opened
  // The next line that has at least one token; false at the end of the file.
  bool next(RawLine& line);

 private:
  bool fill();

  std::FILE* file_ = nullptr;
  std::vector<char> buffer_;
  size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  int number_ = 0;
  char text_[1023];
};

// A state index as atoi reads it (digits after optional blanks and sign);
// values beyond the long range saturate. plotwen's drawing reads this way.
long RawIndex(const char* token);
// A value as atof reads it.
double RawValue(const char* token);

enum class RawSection { kTop, kDescription, kMatrix, kVector };

// What a walk meets. Every callback returns 0 to go on; anything else stops
// the walk and becomes its result.
class RawFileVisitor {
 public:
  virtual ~RawFileVisitor() = default;
  // A top-level "matrix"/"vector" line; tok[1] is the name when count > 1.
  virtual int openMatrix(const RawLine& line) = 0;
  virtual int openVector(const RawLine& line) = 0;
  // A line "end" closing a matrix or vector section, or the end of the file
  // inside one.
  virtual int closeSection(RawSection) { return 0; }
  // A matrix line with at least three tokens, a vector line with at least two.
  virtual int matrixLine(const RawLine& line) = 0;
  virtual int vectorLine(const RawLine& line) = 0;
};

// Walks the sections of a raw model file. The format's own messages go to
// the error stream: "Can not open input file!", an unexpected top-level
// token, a missing field; each ends the walk with status 1. Keywords are
// compared exactly, or without regard to case when ignoreCase is set.
int WalkRawFile(const char* path, RawFileVisitor& visitor, bool ignoreCase);
