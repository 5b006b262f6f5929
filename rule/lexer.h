// Scanner of model descriptions: classifies characters into tokens for the
// parser. Characters that match no token are echoed to the output stream.
#pragma once

#include <cstdio>

// Token kinds beyond the single characters (which are their own kind).
enum TokenKind {
  TK_EOF = 0,
  TK_NUMBER = 256,
  TK_ID,
  TK_EXTRA_ID,
  TK_FUNC,
  TK_CONST,
  TK_VAR,
  TK_STATE,
  TK_TO,
  TK_CONDITION,
  TK_CODE,
  TK_MATRIX,
  TK_VECTOR,
  TK_ARROW,
  TK_EQ,
  TK_NEQ,
  TK_LEQ,
  TK_GEQ,
  TK_LONG_TEXT,  // a word of more than 87 characters; the parser rejects it
};

// Semantic value shared by all tokens: NUMBER fills number, text tokens text.
struct TokenValue {
  double number;
  char text[88];
};

extern TokenValue g_tokenValue;

// Reads the whole input, sets the echo stream and restarts the line counter
// at 1. Returns false on a read error.
bool LexRestart(FILE* input, FILE* echo);
int LexNext();        // kind of the next token; fills g_tokenValue
int LexLine();        // line being scanned, counted from 1
void LexRelease();    // drops the buffered input
