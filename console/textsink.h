// Text written to a file through a buffer of its own, a block at a time: for
// the files of a line per state, where a printf or a stream per field was
// most of the writing, and a text gathered whole before it was written held
// it twice or three times over.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

class TextSink {
 public:
  explicit TextSink(std::FILE* out);
  ~TextSink() { Flush(); }
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;

  TextSink& operator<<(std::string_view text);
  TextSink& operator<<(char c);
  TextSink& operator<<(long long v);
  TextSink& operator<<(int v) { return *this << static_cast<long long>(v); }
  // v as "%*.*g" writes it (width 0: no padding).
  void General(double v, int digits, int width = 0);
  // v as the shortest plain decimal text that reads back as the same double.
  void Fixed(double v);
  // Hands the buffered text to the file (to its stdio buffer).
  void Flush();

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  static constexpr std::size_t kLongest = 400;  // a number in plain decimals: at most 330
  void Room(std::size_t n) {
    if (used_ + n > buffer_.size()) Flush();
  }
  std::FILE* out_;
  std::vector<char> buffer_;
  std::size_t used_ = 0;
};
