/*
 * Gathers text in a 1 MiB block and hands it to the FILE with fwrite only when the next piece
 * would not fit, on Flush, or at destruction. Each number writer first makes room for kLongest
 * bytes, so to_chars or FormatGeneral can write straight into the buffer.
 */
#include "textsink.h"

#include <charconv>
#include <cstring>

#include "resultformat.h"

TextSink::TextSink(std::FILE* out) : out_(out), buffer_(kBlock) {}

TextSink& TextSink::operator<<(std::string_view text) {
  // Text longer than the whole buffer could not fit even after a flush; flushing first keeps it
  // after the text written before it.
  if (text.size() > buffer_.size()) {  // longer than a block: straight through
    Flush();
    std::fwrite(text.data(), 1, text.size(), out_);
    return *this;
  }
  Room(text.size());
  std::memcpy(buffer_.data() + used_, text.data(), text.size());
  used_ += text.size();
  return *this;
}

TextSink& TextSink::operator<<(char c) {
  Room(1);
  buffer_[used_++] = c;
  return *this;
}

TextSink& TextSink::operator<<(long long v) {
  Room(kLongest);
  char* at = buffer_.data() + used_;
  // The width to_chars writes is added to used_; a long long takes at most 20 characters, well
  // within kLongest.
  used_ += static_cast<std::size_t>(std::to_chars(at, at + kLongest, v).ptr - at);
  return *this;
}

void TextSink::General(double v, int digits, int width) {
  Room(kLongest);
  used_ += static_cast<std::size_t>(FormatGeneral(buffer_.data() + used_, v, digits, width));
}

void TextSink::Fixed(double v) {
  Room(kLongest);
  char* at = buffer_.data() + used_;
  used_ += static_cast<std::size_t>(std::to_chars(at, at + kLongest, v, std::chars_format::fixed).ptr - at);
}

void TextSink::Flush() {
  if (used_ > 0) std::fwrite(buffer_.data(), 1, used_, out_);
  used_ = 0;
}
