// Instruction set of the stack machine. kInstructions is the one table of it:
// the lexer takes the function names from it, the parser the operators, their
// precedence and the function arities, the emitter the spellings it writes into
// compiled descriptions, and the decoder the opcode each spelling stands for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lexer.h"

enum Opcode : uint8_t {
  OP_PUSH,       // push value
  OP_PUSHVAR,    // push the value of symbol arg
  OP_SETVAR,     // symbol arg = value; the stack is unchanged
  OP_MOVESTACK,  // pop the top into symbol arg
  OP_POP,        // a move into an ID outside the store: pop and discard
  OP_ADD,        // second + top
  OP_SUB,        // second - top
  OP_MUL,        // second * top
  OP_DIV,        // second / top (IEEE: infinities and NaN pass)
  OP_POW,        // pow(second, top)
  OP_MINUS,      // -top
  OP_OR,         // the larger of second and top
  OP_AND,        // the smaller of second and top
  OP_LESS,       // second < top ? 1 : 0
  OP_GREATER,    // second > top
  OP_EQ,         // second == top
  OP_NEQ,        // second != top
  OP_LEQ,        // second <= top
  OP_GEQ,        // second >= top
  OP_NOT,        // top == 0 ? 1 : 0
  OP_ABS,        // fabs(top)
  OP_CEIL,       // ceil(top)
  OP_FLOOR,      // floor(top)
  OP_SIN,        // sin(top)
  OP_COS,        // cos(top)
  OP_TAN,        // tan(top)
  OP_SQRT,       // sqrt(top)
  OP_LOG,        // log(top)
  OP_IDIV,       // floor(second / top)
  OP_MOD,        // fmod(second, top)
  OP_IF,         // cond x y -> cond != 0 ? x : y
  OP_INDEX1,     // top -> value of symbol "name_<floor(top)>", 0 if none
  OP_INDEX2,     // second top -> value of "name_<floor(second)>_<floor(top)>"
  OP_RETURN,     // the value of the bottom stack slot
  OP_NONE,       // decodes to nothing
};

// One spelling of an instruction in compiled descriptions. The decoder tells
// the lower-case instructions apart by their first character, the "X-"
// functions by the whole word, and "A1-"/"A2-" by their first two characters
// (the referenced name follows them).
struct Instruction {
  const char* spelling;
  Opcode op;
  const char* source;  // operator or function name in descriptions, or nullptr
  int token;           // the lexer's token of an operator, 0 otherwise
  int operands;        // values taken off the stack
  int precedence;      // operators: higher binds tighter; 0 otherwise
};

inline constexpr Instruction kInstructions[] = {
    {"a-PUSH", OP_PUSH, nullptr, 0, 0, 0},
    {"b-PUSHVAR", OP_PUSHVAR, nullptr, 0, 0, 0},
    {"c", OP_SETVAR, nullptr, 0, 0, 0},  // never written by the compiler
    {"d-MOVESTACK", OP_MOVESTACK, nullptr, 0, 1, 0},
    {"e-ADD", OP_ADD, "+", '+', 2, 4},
    {"f-SUB", OP_SUB, "-", '-', 2, 4},
    {"g-MUL", OP_MUL, "*", '*', 2, 5},
    {"h-DIV", OP_DIV, "/", '/', 2, 5},
    {"i-POW", OP_POW, "^", '^', 2, 7},  // the one right-associative operator
    {"j-MINUS", OP_MINUS, "-", '-', 1, 6},
    {"k-OR", OP_OR, "|", '|', 2, 1},
    {"l-AND", OP_AND, "&", '&', 2, 2},
    {"m-LESS", OP_LESS, "<", '<', 2, 3},
    {"n-GREATER", OP_GREATER, ">", '>', 2, 3},
    {"o-EQ", OP_EQ, "==", TK_EQ, 2, 3},
    {"p-NEQ", OP_NEQ, "!=", TK_NEQ, 2, 3},
    {"q-LEQ", OP_LEQ, "<=", TK_LEQ, 2, 3},
    {"r-GEQ", OP_GEQ, ">=", TK_GEQ, 2, 3},
    {"s-NOT", OP_NOT, "!", '!', 1, 8},
    {"t-RETURN", OP_RETURN, nullptr, 0, 0, 0},
    {"X-ABS", OP_ABS, "abs", 0, 1, 0},
    {"X-CEIL", OP_CEIL, "ceil", 0, 1, 0},
    {"X-COS", OP_COS, "cos", 0, 1, 0},
    {"X-DIV", OP_IDIV, "div", 0, 2, 0},
    {"X-FLOOR", OP_FLOOR, "floor", 0, 1, 0},
    {"X-IF", OP_IF, "if", 0, 3, 0},
    {"X-LOG", OP_LOG, "log", 0, 1, 0},
    {"X-MAX", OP_OR, "max", 0, 2, 0},
    {"X-MIN", OP_AND, "min", 0, 2, 0},
    {"X-MOD", OP_MOD, "mod", 0, 2, 0},
    {"X-POW", OP_POW, "pow", 0, 2, 0},
    {"X-RANDOM", OP_NONE, "random", 0, 1, 0},  // accepted, but random(e) is e
    {"X-SIN", OP_SIN, "sin", 0, 1, 0},
    {"X-SQRT", OP_SQRT, "sqrt", 0, 1, 0},
    {"X-TAN", OP_TAN, "tan", 0, 1, 0},
    {"A1-", OP_INDEX1, nullptr, 0, 1, 0},
    {"A2-", OP_INDEX2, nullptr, 0, 2, 0},
};

// The first spelling of op in the table (the one the compiler writes).
constexpr const Instruction& InstructionOf(Opcode op) {
  for (const Instruction& i : kInstructions)
    if (i.op == op) return i;
  return kInstructions[0];
}

constexpr bool IsFunction(const Instruction& i) { return i.spelling[0] == 'X'; }
constexpr bool IsBinaryOperator(const Instruction& i) { return i.token != 0 && i.operands == 2; }

struct Instr {
  Opcode op;
  int arg;       // symbol ID, or the reference's slot in Program::refs
  double value;  // number of PUSH and SETVAR
};

// A run-time name reference (A1-/A2-) with a one-entry lookup cache.
struct NameRef {
  std::string base;
  unsigned version = 0;  // symbol-name version the cache belongs to (0: empty)
  int first = 0, second = 0;
  int id = -1;
};

// Most blocks of a description are a single operand or one operator between
// two operands ("x", "x+1", "x<N", "mu*load"); those are evaluated without the
// stack loop. An operand is a symbol (id >= 0) or a literal.
enum Shape : uint8_t { SHAPE_GENERAL, SHAPE_OPERAND, SHAPE_BINARY };

struct Operand {
  int id = -1;
  double value = 0.0;
};

// A decoded code block. failure is the number of the internal error that every
// run of the block ends with (0: none); the stack depth is known statically,
// so such errors are found while decoding and raised when the block runs.
struct Program {
  std::vector<Instr> code;
  std::vector<NameRef> refs;
  int failure = 0;
  Shape shape = SHAPE_GENERAL;
  Opcode op = OP_RETURN;  // the operator of SHAPE_BINARY
  Operand left, right;
};
