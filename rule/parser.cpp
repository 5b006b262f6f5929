// Recursive descent for the sections, shift-reduce by operator precedence on
// an explicit stack for expressions. The first error ends the parse; there is
// no recovery.
#include "parser.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "emitter.h"
#include "lexer.h"
#include "opcodes.h"

namespace {

// The parser stack holds at most 10000 entries: the pending operands,
// operators and open groups of an expression plus a few for the section.
constexpr int kMaxParserStack = 10000;
constexpr int kSectionEntries = 4;

int g_tok = TK_EOF;
TokenValue g_val;
bool g_failed = false;
std::string g_message;
int g_line = 0;
int g_tokLine = 1;   // line of the current token
int g_lastLine = 1;  // line of the token before it

// Messages name what was found and what was expected; they stay short enough
// for one line of the error file.
constexpr size_t kMaxMessage = 250;

void Advance() {
  g_lastLine = g_tokLine;
  g_tok = LexNext();
  g_val = g_tokenValue;
  g_tokLine = LexLine();
}

bool ReportError(const std::string& message, int line = 0) {
  if (!g_failed) {
    g_failed = true;
    g_message = message.substr(0, kMaxMessage);
    g_line = line > 0 ? line : LexLine();
  }
  return false;
}

struct Spelling {
  int kind;
  const char* text;
};
const Spelling kSpellings[] = {{TK_CONST, "Const"},         {TK_VAR, "Var"},       {TK_STATE, "State"},
                               {TK_TO, "To"},               {TK_CODE, "Code"},     {TK_MATRIX, "Matrix"},
                               {TK_VECTOR, "Vector"},       {TK_CONDITION, "Condition"},
                               {TK_ARROW, "->"},            {TK_EQ, "=="},         {TK_NEQ, "!="},
                               {TK_LEQ, "<="},              {TK_GEQ, ">="}};

// A token kind as a message shows it: "';'", "'Matrix'", "a name".
std::string KindName(int kind) {
  for (const Spelling& sp : kSpellings)
    if (sp.kind == kind) return std::string("'") + sp.text + "'";
  switch (kind) {
    case TK_EOF: return "the end of the file";
    case TK_NUMBER: return "a number";
    case TK_ID: return "a name";
    case TK_EXTRA_ID: return "an extra state";
    case TK_FUNC: return "a function";
    default: return std::string("'") + static_cast<char>(kind) + "'";
  }
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

// A hint for a name that is a keyword or function name in another case.
std::string CaseHint(const std::string& text) {
  for (const Spelling& sp : kSpellings)
    if (std::isalpha(static_cast<unsigned char>(sp.text[0])) && Lower(text) == Lower(sp.text))
      return " (keywords are case-sensitive: write '" + std::string(sp.text) + "')";
  for (const Instruction& f : kInstructions)
    if (IsFunction(f) && Lower(text) == f.source)
      return " (function names are lower case: write '" + std::string(f.source) + "')";
  return "";
}

// The current token as a message shows it, with a hint when it is a keyword
// or function name written in another case.
std::string FoundToken() {
  if (g_tok == TK_NUMBER) {
    char number[64];
    std::snprintf(number, sizeof number, "the number %lg", g_val.number);
    return number;
  }
  if (g_tok != TK_ID && g_tok != TK_EXTRA_ID && g_tok != TK_FUNC) return KindName(g_tok);
  std::string text = g_val.text;
  std::string quoted = "'";
  quoted.append(text, 0, 24);
  if (text.size() > 24) quoted += "...";
  quoted += '\'';
  return g_tok == TK_ID ? quoted + CaseHint(text) : quoted;
}

// A token the grammar does not allow here: what was expected and what was
// found. An over-long word gets its own message.
bool SyntaxError(const std::string& expected) {
  if (g_tok == TK_LONG_TEXT) return ReportError("Identifier too long (more than 87 characters)");
  return ReportError("parse error: expected " + expected + ", found " + FoundToken());
}

// A statement without its ';': reported on the line where the statement
// ends, not on the line of whatever follows.
bool MissingSemicolon(const std::string& after) {
  if (g_tok == TK_LONG_TEXT) return ReportError("Identifier too long (more than 87 characters)");
  return ReportError("parse error: expected ';' after " + after + ", found " + FoundToken(), g_lastLine);
}

bool Expect(int kind) {
  if (g_tok != kind) return SyntaxError(KindName(kind));
  Advance();
  return true;
}

// The token after the name that starts a statement ('name =' or 'name :').
// A keyword written in another case ('matrix') was taken for such a name; the
// message says so.
bool ExpectAfterName(int kind, const std::string& name) {
  if (g_tok == kind) {
    Advance();
    return true;
  }
  std::string hint = CaseHint(name);
  if (hint.empty() || g_tok == TK_LONG_TEXT) return SyntaxError(KindName(kind));
  return ReportError("parse error: expected " + KindName(kind) + " after '" + name + "', found " + FoundToken() +
                     "; '" + name + "' is no keyword" + hint, g_lastLine);
}

// The operator of the token, taking `operands` values; nullptr if none.
const Instruction* FindOperator(int token, int operands) {
  for (const Instruction& op : kInstructions)
    if (op.token && op.token == token && op.operands == operands) return &op;
  return nullptr;
}

const Instruction* FindFunction(const char* name) {
  for (const Instruction& f : kInstructions)
    if (IsFunction(f) && std::strcmp(f.source, name) == 0) return &f;
  return nullptr;
}

// Expressions are parsed with an explicit stack (shift-reduce by operator
// precedence) so that deep nesting is bounded by the parser-stack limit and
// never by the C++ call stack.
enum ItemKind { IT_OPERAND, IT_UNARY, IT_BINARY, IT_PAREN, IT_CALL, IT_INDEX };

struct Item {
  explicit Item(ItemKind k) : kind(k) {}
  ItemKind kind;
  const Instruction* op = nullptr;  // IT_UNARY, IT_BINARY, IT_CALL
  std::string name;                 // IT_INDEX
  std::vector<Fragment> args;          // IT_CALL, IT_INDEX: completed arguments
  Fragment value;                      // IT_OPERAND
};

using ExprStack = std::vector<Item>;

bool Push(ExprStack& s, Item item) {
  if (kSectionEntries + static_cast<int>(s.size()) >= kMaxParserStack) return ReportError("parser stack overflow");
  s.push_back(std::move(item));
  return true;
}

bool PushOperand(ExprStack& s, Fragment value) {
  Item item(IT_OPERAND);
  item.value = std::move(value);
  return Push(s, std::move(item));
}

// Whether the operator item below the top operand takes that operand before
// `next` can: it yields to tighter operators, and '^' also to itself
// (right-associative). Unary minus thus yields only to '^', '!' to nothing.
bool BindsFirst(const Item& pending, const Instruction* next) {
  int q = pending.op->precedence;
  return next->precedence < q || (next->precedence == q && pending.op->op != OP_POW);
}

// Combines the top operand with the operator item beneath it.
void ReduceOne(ExprStack& s) {
  Fragment right = std::move(s.back().value);
  s.pop_back();
  Item op = std::move(s.back());
  s.pop_back();
  if (op.kind == IT_UNARY) {
    s.push_back(Item(IT_OPERAND));
    s.back().value = EmitUnary(*op.op, right);
    return;
  }
  EmitBinary(s.back().value, *op.op, right);
}

// Reduces pending operators (all of them when next is null) down to the
// nearest open group.
void Reduce(ExprStack& s, const Instruction* next) {
  while (s.size() >= 2 && (s[s.size() - 2].kind == IT_UNARY || s[s.size() - 2].kind == IT_BINARY) &&
         (!next || BindsFirst(s[s.size() - 2], next)))
    ReduceOne(s);
}

// operand: NUMBER | ID | ID '[' ... | FUNC '(' ... | '(' ... | '-' operand | '!' operand
// Returns true with *complete when an operand was finished.
bool ShiftOperand(ExprStack& s, bool* complete) {
  *complete = false;
  Item item(IT_UNARY);
  if (const Instruction* op = FindOperator(g_tok, 1)) {
    item.op = op;
  } else if (g_tok == '(') {
    item.kind = IT_PAREN;
  } else if (g_tok == TK_FUNC) {
    item = Item(IT_CALL);
    item.op = FindFunction(g_val.text);
    Advance();
    if (g_tok != '(') return SyntaxError("'(' after the function name");
  } else if (g_tok == TK_NUMBER) {
    *complete = true;
    Fragment number = EmitNumber(g_val.number);
    Advance();
    return PushOperand(s, std::move(number));
  } else if (g_tok == TK_ID) {
    std::string name = g_val.text;
    Advance();
    if (g_tok == '[') {
      item = Item(IT_INDEX);
      item.name = name;
    } else {
      *complete = true;
      int id = FindOperand(name.c_str());
      return id < 0 ? ReportError("Invalid ID:" + name + CaseHint(name)) : PushOperand(s, EmitOperand(name.c_str(), id));
    }
  } else {
    return SyntaxError("a number, a name, a function, '(', '-' or '!'");
  }
  Advance();
  return Push(s, std::move(item));
}

// group-end: ')' closing '(' or a call, ']' closing an index, ',' between
// arguments. *ended is set when the token belongs to the enclosing construct.
bool CloseGroup(ExprStack& s, bool* ended, bool* complete) {
  Reduce(s, nullptr);
  *ended = s.size() == 1;
  if (*ended) return true;
  Fragment value = std::move(s.back().value);
  s.pop_back();
  Item& group = s.back();
  bool call = group.kind == IT_CALL, index = group.kind == IT_INDEX;
  int limit = call ? 3 : 2;
  if (g_tok == ',' && (call || index) && static_cast<int>(group.args.size()) + 1 < limit) {
    group.args.push_back(std::move(value));
    *complete = false;
    Advance();
    return true;
  }
  if (g_tok != (index ? ']' : ')')) return SyntaxError(index ? "']'" : "')'");
  group.args.push_back(std::move(value));
  if (call && static_cast<int>(group.args.size()) != group.op->operands)
    return ReportError(std::string("Wrong number of arguments:") + group.op->source);
  Fragment result = call ? EmitCall(*group.op, group.args)
                    : index ? EmitIndexed(group.name.c_str(), group.args) : EmitParens(group.args[0]);
  s.pop_back();
  *complete = true;
  Advance();
  return PushOperand(s, std::move(result));
}

// What closes the innermost group that is still open.
const char* OpenGroupCloser(const ExprStack& s) {
  for (size_t i = s.size(); i-- > 0;)
    if (s[i].kind == IT_INDEX) return "']'";
    else if (s[i].kind == IT_PAREN || s[i].kind == IT_CALL) return "')'";
  return "an operator";
}

// expr: operand { binary-operator operand }, grouped by the precedence table
bool ParseExpr(Fragment& out) {
  ExprStack s;
  bool complete = false;
  for (;;) {
    if (!complete) {
      if (!ShiftOperand(s, &complete)) return false;
      continue;
    }
    if (const Instruction* op = FindOperator(g_tok, 2)) {
      Reduce(s, op);
      Item item(IT_BINARY);
      item.op = op;
      if (!Push(s, std::move(item))) return false;
      Advance();
      complete = false;
      continue;
    }
    bool ended = true;
    if ((g_tok == ')' || g_tok == ']' || g_tok == ',') && !CloseGroup(s, &ended, &complete)) return false;
    if (!ended) continue;
    Reduce(s, nullptr);
    if (s.size() != 1) return SyntaxError(OpenGroupCloser(s));  // a group is still open
    out = std::move(s.back().value);
    return true;
  }
}

// list: expr { ',' expr }  (at most `limit` items)
bool ParseList(int limit, std::vector<Fragment>& items) {
  for (;;) {
    Fragment item;
    if (!ParseExpr(item)) return false;
    items.push_back(std::move(item));
    if (g_tok != ',' || static_cast<int>(items.size()) == limit) return true;
    Advance();
  }
}

// const-definition: ID '=' NUMBER ';' | ID '=' '-' NUMBER ';'
bool ParseConstDefinition() {
  std::string name = g_val.text;
  if (!Expect(TK_ID) || !ExpectAfterName('=', name)) return false;
  // A constant is a literal, fixed before anything is computed; expressions
  // belong in the Var section.
  const std::string literalOnly = "parse error: the value of constant '" + name +
                                  "' must be a number or a negative number; put expressions in the Var section";
  bool negative = g_tok == '-';
  if (negative) Advance();
  if (g_tok != TK_NUMBER) {
    if (g_tok == ';' || g_tok == TK_EOF) return SyntaxError("a number");
    return ReportError(literalOnly);
  }
  double value = negative ? -g_val.number : g_val.number;
  Advance();
  if (g_tok != ';') {
    if (FindOperator(g_tok, 2) || g_tok == '(' || g_tok == '[') return ReportError(literalOnly);
    return MissingSemicolon("the value of constant '" + name + "'");
  }
  WriteConst(name.c_str(), value, AddSymbol(name.c_str(), SYM_CONSTANT));
  Advance();
  return true;
}

// var-definition: ID '=' expr ';'
bool ParseVarDefinition() {
  std::string name = g_val.text;
  Fragment e;
  if (!Expect(TK_ID) || !ExpectAfterName('=', name) || !ParseExpr(e)) return false;
  if (g_tok != ';') return MissingSemicolon("the value of variable '" + name + "'");
  WriteVar(name.c_str(), e, AddSymbol(name.c_str(), SYM_VARIABLE));
  Advance();
  return true;
}

// state-entry: ID ':' expr TO expr ';' | EXTRA_ID ';'
bool ParseStateEntry() {
  std::string name = g_val.text;
  if (g_tok == TK_EXTRA_ID) {
    Advance();
    if (g_tok != ';') return MissingSemicolon("the extra state '" + name + "'");
    AddSymbol(name.c_str(), SYM_EXTRA);
    WriteExtraState(name.c_str());
    Advance();
    return true;
  }
  Fragment lo, hi;
  if (!Expect(TK_ID) || !ExpectAfterName(':', name) || !ParseExpr(lo) || !Expect(TK_TO) || !ParseExpr(hi)) return false;
  if (g_tok != ';') return MissingSemicolon("the state variable '" + name + "'");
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
  if (!Expect(TK_ID) || !ExpectAfterName('=', name) || !ParseExpr(e)) return false;
  if (g_tok != ';') return MissingSemicolon("the code line of '" + name + "'");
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
    if (!ParseExpr(c)) return false;
    if (g_tok != ';') return MissingSemicolon("the condition");
    Advance();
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
    if (!ParseList(1 << 30, d.components)) return false;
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
  return ParseExpr(guard) && Expect(':');
}

// matrix-rule: [expr ':'] descriptor ARROW descriptor '=' expr ';'
bool ParseMatrixRule() {
  Fragment guard, rate;
  bool guarded;
  Descriptor from, to;
  if (!ParseGuard(guard, guarded) || !ParseDescriptor(from) || !Expect(TK_ARROW) || !ParseDescriptor(to) ||
      !Expect('=') || !ParseExpr(rate))
    return false;
  if (g_tok != ';') return MissingSemicolon("the rate of the rule");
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
  if (!ParseGuard(guard, guarded) || !ParseDescriptor(at) || !Expect('=') || !ParseExpr(value)) return false;
  if (g_tok != ';') return MissingSemicolon("the value of the rule");
  if (!DescriptorValid(at)) return ReportError("Invalid state descriptor");
  WriteVectorRule(guarded ? &guard : nullptr, at, value);
  Advance();
  return true;
}

// generation: MATRIX matrix-rule+ | VECTOR vector-rule+
bool ParseGeneration() {
  if (g_tok != TK_MATRIX && g_tok != TK_VECTOR) return SyntaxError("'Matrix' or 'Vector'");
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
  g_tokLine = g_lastLine = 1;
  Advance();
  bool ok = ParseDescription();
  if (!ok) {
    message = g_message;
    line = g_line;
  }
  return ok;
}
