// Precedence-climbing parser for expressions, recursive descent for the
// sections. The first error ends the parse; there is no recovery.
#include "parser.h"

#include <cstring>
#include <vector>

#include "emitter.h"
#include "lexer.h"

namespace {

// The parse stack starts at 200 entries and may double up to 10000; the
// entries held by pending constructs are counted against that bound.
constexpr int kMaxParserStack = 10000;
constexpr int kSectionEntries = 4;

int g_tok = TK_EOF;
TokenValue g_val;
bool g_failed = false;
std::string g_message;
int g_line = 0;
int g_depth = 0;

void Advance() {
  g_tok = LexNext();
  g_val = g_tokenValue;
}

bool ReportError(const std::string& message) {
  if (!g_failed) {
    g_failed = true;
    g_message = message.substr(0, 111);
    g_line = LexLine();
  }
  return false;
}

// A token the grammar does not allow here. An over-long word gets its own
// message so the user sees what is wrong with the line.
bool SyntaxError() {
  return ReportError(g_tok == TK_LONG_TEXT ? "Identifier too long (more than 87 characters)" : "parse error");
}

bool Expect(int kind) {
  if (g_tok != kind) return SyntaxError();
  Advance();
  return true;
}

bool Enter(int entries) {
  g_depth += entries;
  return g_depth <= kMaxParserStack || ReportError("parser stack overflow");
}

struct BinaryOperator {
  int token;
  int precedence;
  const char* text;
  const char* instruction;
};

const BinaryOperator kBinary[] = {
    {'|', 1, "|", "k-OR"},         {'&', 2, "&", "l-AND"},        {'<', 3, "<", "m-LESS"},
    {'>', 3, ">", "n-GREATER"},    {TK_EQ, 3, "==", "o-EQ"},      {TK_NEQ, 3, "!=", "p-NEQ"},
    {TK_LEQ, 3, "<=", "q-LEQ"},    {TK_GEQ, 3, ">=", "r-GEQ"},    {'+', 4, "+", "e-ADD"},
    {'-', 4, "-", "f-SUB"},        {'*', 5, "*", "g-MUL"},        {'/', 5, "/", "h-DIV"},
    {'^', 7, "^", "i-POW"},
};
constexpr int kPowPrecedence = 7;

const BinaryOperator* FindBinary(int token) {
  for (const BinaryOperator& op : kBinary)
    if (op.token == token) return &op;
  return nullptr;
}

// Operands each function consumes when the code runs.
int Arity(const char* function) {
  static const char* const kTwo[] = {"div", "max", "min", "mod", "pow"};
  for (const char* f : kTwo)
    if (std::strcmp(f, function) == 0) return 2;
  return std::strcmp(function, "if") == 0 ? 3 : 1;
}

bool ParseExpr(int minPrecedence, Fragment& out);

// list: expr { ',' expr }  (at most `limit` items; a list is reduced as it
// grows, so it holds no more stack entries than one item)
bool ParseList(int limit, std::vector<Fragment>& items) {
  for (;;) {
    Fragment item;
    if (!ParseExpr(1, item)) return false;
    items.push_back(std::move(item));
    if (g_tok != ',' || static_cast<int>(items.size()) == limit) return true;
    Advance();
  }
}

// call: FUNC '(' expr [',' expr [',' expr]] ')'
bool ParseCall(Fragment& out) {
  std::string name = g_val.text;
  Advance();
  if (!Expect('(') || !Enter(2)) return false;
  std::vector<Fragment> args;
  if (!ParseList(3, args)) return false;
  g_depth -= 2;
  if (g_tok != ')') return SyntaxError();
  if (static_cast<int>(args.size()) != Arity(name.c_str()))
    return ReportError("Wrong number of arguments:" + name);
  out = EmitCall(name.c_str(), args);
  Advance();
  return true;
}

// name: ID | ID '[' expr ']' | ID '[' expr ',' expr ']'
bool ParseName(Fragment& out) {
  std::string name = g_val.text;
  Advance();
  if (g_tok == '[') {
    Advance();
    std::vector<Fragment> index;
    if (!Enter(2) || !ParseList(2, index)) return false;
    g_depth -= 2;
    if (g_tok != ']') return SyntaxError();
    out = EmitIndexed(name.c_str(), index);
    Advance();
    return true;
  }
  int id = FindOperand(name.c_str());
  if (id < 0) return ReportError("Invalid ID:" + name);
  out = EmitOperand(name.c_str(), id);
  return true;
}

// primary: NUMBER | name | call | '(' expr ')'
bool ParsePrimary(Fragment& out) {
  if (g_tok == TK_NUMBER) {
    out = EmitNumber(g_val.number);
    Advance();
    return true;
  }
  if (g_tok == TK_ID) return ParseName(out);
  if (g_tok == TK_FUNC) return ParseCall(out);
  if (g_tok != '(') return SyntaxError();
  Advance();
  if (!Enter(1) || !ParseExpr(1, out)) return false;  // no locals here: nesting depth costs little stack
  g_depth -= 1;
  if (g_tok != ')') return SyntaxError();
  out = EmitParens(out);
  Advance();
  return true;
}

// unary: '-' expr(above unary minus, so '^' binds tighter) | '!' unary-operand | primary
bool ParseUnary(Fragment& out) {
  if (g_tok != '-' && g_tok != '!') return ParsePrimary(out);
  bool minus = g_tok == '-';
  Advance();
  if (!Enter(1) || !ParseExpr(minus ? kPowPrecedence : kPowPrecedence + 2, out)) return false;
  g_depth -= 1;
  out = minus ? EmitUnary("-", out, "j-MINUS") : EmitUnary("!", out, "s-NOT");
  return true;
}

// expr(p): unary { op expr(p') }  for operators of precedence >= p; '^' is right-associative
bool ParseExpr(int minPrecedence, Fragment& out) {
  if (!ParseUnary(out)) return false;
  for (const BinaryOperator* op; (op = FindBinary(g_tok)) && op->precedence >= minPrecedence;) {
    Advance();
    Fragment right;
    int next = op->token == '^' ? op->precedence : op->precedence + 1;
    if (!Enter(2) || !ParseExpr(next, right)) return false;
    g_depth -= 2;
    out = EmitBinary(out, op->text, right, op->instruction);
  }
  return true;
}

// const-definition: ID '=' NUMBER ';' | ID '=' '-' NUMBER ';'
bool ParseConstDefinition() {
  std::string name = g_val.text;
  if (!Expect(TK_ID) || !Expect('=')) return false;
  bool negative = g_tok == '-';
  if (negative) Advance();
  if (g_tok != TK_NUMBER) return SyntaxError();
  double value = negative ? -g_val.number : g_val.number;
  Advance();
  if (g_tok != ';') return SyntaxError();
  WriteConst(name.c_str(), value, AddSymbol(name.c_str(), SYM_CONSTANT));
  Advance();
  return true;
}

// var-definition: ID '=' expr ';'
bool ParseVarDefinition() {
  std::string name = g_val.text;
  Fragment e;
  if (!Expect(TK_ID) || !Expect('=') || !ParseExpr(1, e)) return false;
  if (g_tok != ';') return SyntaxError();
  WriteVar(name.c_str(), e, AddSymbol(name.c_str(), SYM_VARIABLE));
  Advance();
  return true;
}

// state-entry: ID ':' expr TO expr ';' | EXTRA_ID ';'
bool ParseStateEntry() {
  std::string name = g_val.text;
  if (g_tok == TK_EXTRA_ID) {
    Advance();
    if (g_tok != ';') return SyntaxError();
    AddSymbol(name.c_str(), SYM_EXTRA);
    WriteExtraState(name.c_str());
    Advance();
    return true;
  }
  Fragment lo, hi;
  if (!Expect(TK_ID) || !Expect(':') || !ParseExpr(1, lo) || !Expect(TK_TO) || !ParseExpr(1, hi)) return false;
  if (g_tok != ';') return SyntaxError();
  int id = AddSymbol(name.c_str(), SYM_VARIABLE);
  CountStateVariable();
  WriteStateVariable(id, name.c_str(), lo, hi);
  Advance();
  return true;
}

// code-line: ID '=' expr ';'
bool ParseCodeLine() {
  std::string name = g_val.text;
  Fragment e;
  if (!Expect(TK_ID) || !Expect('=') || !ParseExpr(1, e)) return false;
  if (g_tok != ';') return SyntaxError();
  int id = FindVariable(name.c_str(), SYM_VARIABLE);
  if (id < 0) return ReportError("Invalid ID:" + name);
  WriteCodeLine(name.c_str(), e, id);
  Advance();
  return true;
}

// conditions: CONDITION (expr ';')+
bool ParseConditions() {
  Advance();
  std::vector<Fragment> conditions;
  do {
    Fragment c;
    if (!ParseExpr(1, c) || !Expect(';')) return false;
    conditions.push_back(std::move(c));
  } while (g_tok != TK_CODE && g_tok != TK_MATRIX && g_tok != TK_VECTOR);
  WriteConditions(conditions);
  return true;
}

// descriptor: EXTRA_ID | expr { ',' expr }   (inside '[' ']')
bool ParseDescriptor(Descriptor& d) {
  if (!Expect('[')) return false;
  if (g_tok == TK_EXTRA_ID) {
    d.extra = g_val.text;
    Advance();
  } else {
    if (!Enter(2) || !ParseList(1 << 30, d.components)) return false;
    g_depth -= 2;
  }
  return Expect(']');
}

// A descriptor names an extra state that exists, or has one component per state variable.
bool DescriptorValid(const Descriptor& d) {
  if (!d.extra.empty()) return FindVariable(d.extra.c_str(), SYM_EXTRA) >= 0;
  return static_cast<int>(d.components.size()) == StateVariableCount();
}

// rule-guard: [expr ':']  -- a rule that does not start with '[' has a guard
bool ParseGuard(Fragment& guard, bool& guarded) {
  guarded = g_tok != '[';
  if (!guarded) return true;
  return ParseExpr(1, guard) && Expect(':');
}

// matrix-rule: [expr ':'] descriptor ARROW descriptor '=' expr ';'
bool ParseMatrixRule() {
  Fragment guard, rate;
  bool guarded;
  Descriptor from, to;
  if (!ParseGuard(guard, guarded) || !ParseDescriptor(from) || !Expect(TK_ARROW) || !ParseDescriptor(to) ||
      !Expect('=') || !ParseExpr(1, rate))
    return false;
  if (g_tok != ';') return SyntaxError();
  if (!DescriptorValid(from) || !DescriptorValid(to)) return ReportError("Invalid state descriptor");
  WriteMatrixRule(guarded ? &guard : nullptr, from, to, rate);
  Advance();
  return true;
}

// vector-rule: [expr ':'] descriptor '=' expr ';'
bool ParseVectorRule() {
  Fragment guard, value;
  bool guarded;
  Descriptor at;
  if (!ParseGuard(guard, guarded) || !ParseDescriptor(at) || !Expect('=') || !ParseExpr(1, value)) return false;
  if (g_tok != ';') return SyntaxError();
  if (!DescriptorValid(at)) return ReportError("Invalid state descriptor");
  WriteVectorRule(guarded ? &guard : nullptr, at, value);
  Advance();
  return true;
}

// generation: MATRIX matrix-rule+ | VECTOR vector-rule+
bool ParseGeneration() {
  if (g_tok != TK_MATRIX && g_tok != TK_VECTOR) return SyntaxError();
  bool matrix = g_tok == TK_MATRIX;
  WriteKeyword(matrix ? "Matrix" : "Vector");
  Advance();
  do {
    if (!(matrix ? ParseMatrixRule() : ParseVectorRule())) return false;
  } while (g_tok != TK_EOF);
  return true;
}

// description: [CONST const-def+] [VAR var-def+] STATE state-entry+ [conditions] [CODE code-line+] generation
bool ParseDescription() {
  if (g_tok == TK_CONST) {
    Advance();
    do {
      if (!ParseConstDefinition()) return false;
    } while (g_tok == TK_ID);
  }
  if (g_tok == TK_VAR) {
    Advance();
    do {
      if (!ParseVarDefinition()) return false;
    } while (g_tok == TK_ID);
  }
  if (!Expect(TK_STATE)) return false;
  do {
    if (!ParseStateEntry()) return false;
  } while (g_tok == TK_ID || g_tok == TK_EXTRA_ID);
  if (g_tok == TK_CONDITION && !ParseConditions()) return false;
  WriteEndCondition();
  if (g_tok == TK_CODE) {
    Advance();
    do {
      if (!ParseCodeLine()) return false;
    } while (g_tok == TK_ID);
  }
  return ParseGeneration();
}

}  // namespace

bool ParseModel(std::string& message, int& line) {
  g_failed = false;
  g_depth = kSectionEntries;
  Advance();
  bool ok = ParseDescription();
  if (!ok) {
    message = g_message;
    line = g_line;
  }
  return ok;
}
