// The raw model file's tokens, the one definition every reader of the format
// goes through (the serial walker, the distributed reader, plotwen): how a
// line is cut (at most 1022 characters, as fgets reads into 1023 bytes; the
// rest of a longer line is the next line), split at the delimiter set,
// which keywords it starts with, how its numbers are read and checked, the
// index limit, and the format's messages that name a line.
#pragma once

#include <cstddef>
#include <string>

// Largest state index a raw file may name: the state count, one more, stays an
// int. Whether a model of that size fits is the memory check's concern.
#ifdef MRS_FUZZING
constexpr long kRawMaxIndex = 99999;  // fuzzing: the same paths on smaller models
#else
constexpr long kRawMaxIndex = 2147483646;
#endif

// Characters of one line at most; the rest of a longer line is the next one.
constexpr size_t kRawLineChars = 1022;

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

// The length of the line that starts at text, avail bytes being at hand:
// through its newline, but never more than kRawLineChars (nor avail).
size_t RawLineLength(const char* text, size_t avail);

// Splits text[0, length) into line: work (length + 1 bytes) receives the copy
// that the tokens point into; line.text is text itself. Also sets hasNul.
void SplitRawLine(const char* text, size_t length, char* work, RawLine& line);

// What the first token of a line says. Keywords are whole tokens, compared
// exactly, or without regard to case when ignoreCase is set.
enum class RawKeyword { kEnd, kType, kDescription, kMatrix, kVector, kOther };
RawKeyword RawKeywordOf(const char* token, bool ignoreCase);

// The checked contents of a data line. Every number is a plain unsigned
// decimal (an e-notation with a positive exponent is read as such); a sign, a
// negative exponent, any other text where a number belongs, a missing field or
// a token too many is refused with the line. The message is the one the
// readers print, "" when the line is sound.
std::string ParseRawMatrixLine(const RawLine& line, int* from, int* to, double* rate);
std::string ParseRawVectorLine(const RawLine& line, int* index, double* value);

// The format's messages about a line, as the readers print them ("" where
// the line gives no reason).
std::string RawMatrixFieldMissingMessage(const RawLine& line);  // fewer than three tokens
std::string RawVectorFieldMissingMessage(const RawLine& line);  // fewer than two tokens
std::string RawNulByteMessage(int number);
std::string RawUnexpectedTokenMessage(const RawLine& line);  // a top-level line of no section
std::string RawUnnamedMessage(const RawLine& line);          // "matrix"/"vector" without a name
std::string RawUnknownNameMessage(const RawLine& line);      // a name no one registered
std::string RawNoMatrixMessage(const RawLine& line);         // a vector before any matrix line
std::string RawBeyondVectorMessage(int number, long long index, long long length);

// The input quoted in a message: at most about 80 characters of it.
std::string CutForMessage(const char* text, size_t length);
inline std::string CutForMessage(const std::string& text) { return CutForMessage(text.data(), text.size()); }

// A state index as atoi reads it (digits after optional blanks and sign);
// values beyond the long range saturate. plotwen's drawing reads this way.
long RawIndex(const char* token);
// A value as atof reads it.
double RawValue(const char* token);
