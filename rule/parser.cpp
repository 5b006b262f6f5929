// Recursive descent for the sections, shift-reduce by operator precedence on
// an explicit stack for expressions. The first error ends the parse; there is
// no recovery.
#include "parser.h"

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
    if (g_tok != '(') return SyntaxError();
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
      return id < 0 ? ReportError("Invalid ID:" + name) : PushOperand(s, EmitOperand(name.c_str(), id));
    }
  } else {
    return SyntaxError();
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
  if (g_tok != (index ? ']' : ')')) return SyntaxError();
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
    if (s.size() != 1) return SyntaxError();  // a group is still open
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
  if (!Expect(TK_ID) || !Expect('=') || !ParseExpr(e)) return false;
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
  if (!Expect(TK_ID) || !Expect(':') || !ParseExpr(lo) || !Expect(TK_TO) || !ParseExpr(hi)) return false;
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
  if (!Expect(TK_ID) || !Expect('=') || !ParseExpr(e)) return false;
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
    if (!ParseExpr(c) || !Expect(';')) return false;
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
  if (!ParseGuard(guard, guarded) || !ParseDescriptor(at) || !Expect('=') || !ParseExpr(value)) return false;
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
  Advance();
  bool ok = ParseDescription();
  if (!ok) {
    message = g_message;
    line = g_line;
  }
  return ok;
}
