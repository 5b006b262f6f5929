/*
 * Reads a raw model file line by line through RawLineReader's reusable buffer, and WalkRawFile
 * runs a section state machine over those lines. At top level a keyword opens a description,
 * matrix or vector section. Inside a matrix or vector section each line goes to the visitor. An
 * end keyword returns to top level. Any nonzero status from the visitor's open, line or close
 * callbacks stops the walk and is returned.
 */
#include "rawfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kBufferBytes = 1 << 20;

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
  // A small regular file gets a buffer of its size plus one, but never less than
  // 4*(kRawLineChars+2) bytes. Other files, and files of 1 MB or more, get the full kBufferBytes.
  if (fstat(fileno(file_), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<unsigned long long>(info.st_size) < kBufferBytes)
    bytes = std::max<size_t>(static_cast<size_t>(info.st_size) + 1, 4 * (kRawLineChars + 2));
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
    // Only a read that returns nothing sets eof_. After a short read, the next fill tries again.
    if (got == 0) eof_ = true;
    end_ += got;
  }
  return end_ > pos_;
}

bool RawLineReader::next(RawLine& line) {
  for (;;) {
    // The buffer is topped up whenever at most kRawLineChars unread bytes remain. This way a line
    // of full length is wholly in the buffer before RawLineLength measures it.
    if (end_ - pos_ <= kRawLineChars && !eof_) fill();
    if (pos_ >= end_) return false;
    const char* start = buffer_.data() + pos_;
    const size_t len = RawLineLength(start, end_ - pos_);
    pos_ += len;
    ++number_;
    line.number = number_;
    SplitRawLine(start, len, text_, line);
    // Lines without tokens are skipped but still counted, so messages give true line numbers. A
    // line holding a NUL is returned so the caller can refuse it.
    if (line.count > 0 || line.hasNul) return true;
  }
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
  auto refuse = [](const std::string& message) {
    std::fputs(message.c_str(), stderr);
    return 1;
  };
  while (reader.next(line)) {
    if (line.hasNul) return refuse(RawNulByteMessage(line.number));
    const RawKeyword keyword = RawKeywordOf(line.tok[0], ignoreCase);
    // The end keyword is only recognised inside a section. At top level it falls through to the
    // unexpected-token refusal.
    if (section != RawSection::kTop && keyword == RawKeyword::kEnd) {
      RawSection closed = section;
      section = RawSection::kTop;
      // A description section closes without any visitor call.
      if (closed == RawSection::kMatrix || closed == RawSection::kVector)
        if (int status = visitor.closeSection(closed)) return status;
      continue;
    }
    int status = 0;
    switch (section) {
      case RawSection::kDescription:
        break;
      case RawSection::kMatrix:
        if (line.count < 3) return refuse(RawMatrixFieldMissingMessage(line));
        status = visitor.matrixLine(line);
        break;
      case RawSection::kVector:
        if (line.count < 2) return refuse(RawVectorFieldMissingMessage(line));
        status = visitor.vectorLine(line);
        break;
      case RawSection::kTop:
        // A type line at top level is accepted and otherwise ignored.
        if (keyword == RawKeyword::kType) break;
        if (keyword == RawKeyword::kDescription) {
          section = RawSection::kDescription;
        } else if (keyword == RawKeyword::kMatrix) {
          status = visitor.openMatrix(line);
          section = RawSection::kMatrix;
        } else if (keyword == RawKeyword::kVector) {
          status = visitor.openVector(line);
          section = RawSection::kVector;
        } else {
          return refuse(RawUnexpectedTokenMessage(line));
        }
        break;
    }
    if (status != 0) return status;
  }
  // A file that ends inside a matrix or vector section still gets that section closed, so a
  // missing end keyword is accepted.
  if (section == RawSection::kMatrix || section == RawSection::kVector)
    return visitor.closeSection(section);
  return 0;
}
