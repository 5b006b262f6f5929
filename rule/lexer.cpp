// Hand-written scanner. Longest match; among equally long matches keywords win
// over function names, which win over identifiers.
#include "lexer.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "opcodes.h"

TokenValue g_tokenValue;

namespace {

std::string g_input;
size_t g_pos = 0;
int g_line = 1;
FILE* g_echo = nullptr;

struct Keyword {
  const char* word;
  int kind;
};
const Keyword kKeywords[] = {{"Const", TK_CONST},   {"Var", TK_VAR},       {"State", TK_STATE},
                             {"To", TK_TO},         {"Code", TK_CODE},     {"Matrix", TK_MATRIX},
                             {"Vector", TK_VECTOR}, {"Condition", TK_CONDITION}};

bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsWordChar(int c) { return IsLetter(c) || IsDigit(c) || c == '_'; }
int At(size_t i) { return i < g_input.size() ? static_cast<unsigned char>(g_input[i]) : -1; }

// Copies input[begin, end) into the text value; longer than 87 characters is
// rejected by the parser rather than silently truncated.
int TextToken(size_t begin, size_t end, int kind) {
  size_t length = end - begin;
  if (length > 87) return TK_LONG_TEXT;
  std::memcpy(g_tokenValue.text, g_input.data() + begin, length);
  g_tokenValue.text[length] = '\0';
  return kind;
}

// word: letter (letter | digit | _)*  -> keyword, function name or ID
int ScanWord() {
  size_t begin = g_pos;
  while (IsWordChar(At(g_pos))) ++g_pos;
  size_t length = g_pos - begin;
  const char* word = g_input.data() + begin;
  for (const Keyword& k : kKeywords)
    if (std::strlen(k.word) == length && std::memcmp(k.word, word, length) == 0) return k.kind;
  for (const Instruction& f : kInstructions)
    if (IsFunction(f) && std::strlen(f.source) == length && std::memcmp(f.source, word, length) == 0)
      return TextToken(begin, g_pos, TK_FUNC);
  return TextToken(begin, g_pos, TK_ID);
}

// number: digit+ ( "." digit+ )? ( [eE] [+-]? digit+ )?
int ScanNumber() {
  size_t begin = g_pos;
  while (IsDigit(At(g_pos))) ++g_pos;
  if (At(g_pos) == '.' && IsDigit(At(g_pos + 1))) {
    g_pos += 1;
    while (IsDigit(At(g_pos))) ++g_pos;
  }
  if (At(g_pos) == 'e' || At(g_pos) == 'E') {
    size_t digits = g_pos + 1;
    if (At(digits) == '+' || At(digits) == '-') ++digits;
    if (IsDigit(At(digits))) {
      g_pos = digits;
      while (IsDigit(At(g_pos))) ++g_pos;
    }
  }
  std::string text(g_input, begin, g_pos - begin);
  g_tokenValue.number = std::atof(text.c_str());
  return TK_NUMBER;
}

// Two-character operators win over their one-character prefixes.
int ScanOperator(int c) {
  int next = At(g_pos + 1);
  int kind = c == '-' && next == '>' ? TK_ARROW : 0;
  for (const Instruction& op : kInstructions)
    if (op.token && op.source[1] && op.source[0] == c && op.source[1] == next) kind = op.token;
  if (kind) {
    g_pos += 2;
    return kind;
  }
  g_pos += 1;
  return c;
}

// A comment runs to and including the next newline; without one it is no
// comment and the '#' is echoed.
bool SkipComment() {
  size_t newline = g_input.find('\n', g_pos);
  if (newline == std::string::npos) return false;
  g_pos = newline + 1;
  ++g_line;
  return true;
}

}  // namespace

bool LexRestart(FILE* input, FILE* echo) {
  g_input.clear();
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, input)) > 0) g_input.append(buffer, got);
  g_pos = 0;
  g_line = 1;
  g_echo = echo;
  return !std::ferror(input);
}

int LexNext() {
  for (;;) {
    int c = At(g_pos);
    if (c < 0) return TK_EOF;
    if (IsLetter(c)) return ScanWord();
    if (IsDigit(c)) return ScanNumber();
    if (c == '@') {
      size_t begin = g_pos++;
      while (IsWordChar(At(g_pos))) ++g_pos;
      return TextToken(begin, g_pos, TK_EXTRA_ID);
    }
    if (std::strchr("=+-*/()[]:;,|&!<>^", c) && c != 0) return ScanOperator(c);
    if (c == '#' && SkipComment()) continue;
    ++g_pos;
    if (c == '\n') ++g_line;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\b') continue;
    std::fputc(c, g_echo);  // catch-all: copied into the compiled description
  }
}

int LexLine() { return g_line; }

void LexRelease() {
  g_input.clear();
  g_input.shrink_to_fit();
}
