// The raw model file as lines and sections: one walker shared by the loaders
// and plotwen, reading through the format's tokenizer (rawtokens.h), so
// decoration such as "->" and ":" is free.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

#include "rawtokens.h"
#include "readablefile.h"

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
