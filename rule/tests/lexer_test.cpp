// Token classification, the catch-all echo and line counting of the scanner.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lexer.h"

namespace {

// Scans text completely; returns the tokens as "kind:text" words and the echo.
struct Scan {
  std::string tokens;
  // Characters the scanner copied to the echo stream instead of returning them as tokens.
  std::string echo;
  // LexLine after the last token.
  int lastLine = 0;
};

// Numbers print with %g, so 1.5E-3 shows as N0.0015; name kinds carry their text, and
// one-character tokens, whose kind is the character code, print as that character.
std::string Describe(int kind) {
  switch (kind) {
    case TK_NUMBER: {
      char b[64];
      std::snprintf(b, sizeof b, "N%g", g_tokenValue.number);
      return b;
    }
    case TK_ID: return std::string("I:") + g_tokenValue.text;
    case TK_EXTRA_ID: return std::string("E:") + g_tokenValue.text;
    case TK_FUNC: return std::string("F:") + g_tokenValue.text;
    case TK_CONST: return "CONST";
    case TK_VAR: return "VAR";
    case TK_STATE: return "STATE";
    case TK_TO: return "TO";
    case TK_CONDITION: return "CONDITION";
    case TK_CODE: return "CODE";
    case TK_MATRIX: return "MATRIX";
    case TK_VECTOR: return "VECTOR";
    case TK_ARROW: return "->";
    case TK_EQ: return "==";
    case TK_NEQ: return "!=";
    case TK_LEQ: return "<=";
    case TK_GEQ: return ">=";
    case TK_LONG_TEXT: return "LONG";
    default: return std::string(1, static_cast<char>(kind));
  }
}

Scan ScanText(const std::string& text) {
  FILE* in = std::tmpfile();
  FILE* echo = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), in);
  std::rewind(in);
  // LexRestart points the scanner at the new streams and restarts its line count, which the second
  // call of the line-count test relies on.
  LexRestart(in, echo);
  Scan s;
  // Describe reads g_tokenValue, so it must run before the next LexNext replaces it.
  for (int kind; (kind = LexNext()) != TK_EOF;) {
    if (!s.tokens.empty()) s.tokens += ' ';
    s.tokens += Describe(kind);
  }
  s.lastLine = LexLine();
  std::rewind(echo);
  for (int c; (c = std::fgetc(echo)) != EOF;) s.echo += static_cast<char>(c);
  std::fclose(in);
  std::fclose(echo);
  return s;
}

struct TokenCase {
  const char* input;
  const char* tokens;
  const char* echo;
};

TEST(Lexer, ClassifiesTokensByLongestMatch) {
  // Keywords match only their exact case and length, so Conditions and Max stay names; a character
  // that cannot begin a token, such as _, a lone dot or \v, is echoed while scanning goes on, so
  // .5 gives an echoed dot and N5.
  const TokenCase cases[] = {
      {"x1_2", "I:x1_2", ""},
      {"_x", "I:x", "_"},
      {"Condition Conditions", "CONDITION I:Conditions", ""},
      {"Rule END ExtraState", "I:Rule I:END I:ExtraState", ""},
      {"Constant Tox States To", "I:Constant I:Tox I:States TO", ""},
      {"Const Var State Code Matrix Vector", "CONST VAR STATE CODE MATRIX VECTOR", ""},
      {"a<=b", "I:a <= I:b", ""},
      {"a< =b", "I:a < = I:b", ""},
      {"-> == != >= -", "-> == != >= -", ""},
      {"-3", "- N3", ""},
      {"1.5E-3", "N0.0015", ""},
      {".5", "N5", "."},
      {"1.", "N1", "."},
      {"1.e5", "N1 I:e5", "."},
      {"2e", "N2 I:e", ""},
      {"2e+1x", "N20 I:x", ""},
      {"@ @1 @_a @fail", "E:@ E:@1 E:@_a E:@fail", ""},
      {"iff Max random2 max random if", "I:iff I:Max I:random2 F:max F:random F:if", ""},
      {"abs ceil cos div floor log min mod pow sin sqrt tan",
       "F:abs F:ceil F:cos F:div F:floor F:log F:min F:mod F:pow F:sin F:sqrt F:tan", ""},
      {"= + * / ( ) [ ] : ; , | & ! < > ^", "= + * / ( ) [ ] : ; , | & ! < > ^", ""},
      {"a $ b \"c\" {d}~", "I:a I:b I:c I:d", "$\"\"{}~"},
      {"x # comment ; y\nz", "I:x I:z", ""},
      {"\t\r\f\b x", "I:x", ""},
      {"a\vb", "I:a I:b", "\v"},
  };
  for (const TokenCase& c : cases) {
    Scan s = ScanText(c.input);
    EXPECT_EQ(s.tokens, c.tokens) << "input: " << c.input;
    EXPECT_EQ(s.echo, c.echo) << "input: " << c.input;
  }
}

// # opens a comment only when a newline ends it; here the # is echoed and y and z are scanned.
TEST(Lexer, CommentWithoutFinalNewlineIsScannedAsTokens) {
  Scan s = ScanText("x;\n# y z");
  EXPECT_EQ(s.tokens, "I:x ; I:y I:z");
  EXPECT_EQ(s.echo, "#");
}

TEST(Lexer, CountsLinesIncludingCommentNewlinesAndRestartsPerInput) {
  EXPECT_EQ(ScanText("a\nb # c\nd\n").lastLine, 4);
  EXPECT_EQ(ScanText("a").lastLine, 1);  // a second scan starts again at 1
}

TEST(Lexer, EchoesHighBytesAndControlCharacters) {
  // The control byte and both bytes of the two-byte UTF-8 character reach the echo unchanged.
  Scan s = ScanText(std::string("a\x01\xc3\xa9z", 5));
  EXPECT_EQ(s.tokens, "I:a I:z");
  EXPECT_EQ(s.echo, std::string("\x01\xc3\xa9", 3));
}

TEST(Lexer, TextTokensAreLimitedTo87Characters) {
  std::string ok(87, 'a'), tooLong(88, 'b');
  EXPECT_EQ(ScanText(ok).tokens, "I:" + ok);
  EXPECT_EQ(ScanText(tooLong).tokens, "LONG");
  // For an extra-state name the @ counts toward the limit: 88 characters in all.
  EXPECT_EQ(ScanText("@" + std::string(87, 'c')).tokens, "LONG");
}

}  // namespace
