// Instruction set of the stack machine, as decoded from the code blocks of a
// compiled description. Each code block is decoded once into Instr records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum Opcode : uint8_t {
  OP_PUSH,       // a-PUSH v      push v
  OP_PUSHVAR,    // b-PUSHVAR id  push the value of symbol id
  OP_SETVAR,     // c v id        symbol id = v; the stack is unchanged
  OP_MOVESTACK,  // d-MOVESTACK id  pop the top into symbol id
  OP_POP,        // d-MOVESTACK with an ID outside the store: pop and discard
  OP_ADD,        // e-ADD         second + top
  OP_SUB,        // f-SUB         second - top
  OP_MUL,        // g-MUL         second * top
  OP_DIV,        // h-DIV         second / top (IEEE: infinities and NaN pass)
  OP_POW,        // i-POW, X-POW  pow(second, top)
  OP_MINUS,      // j-MINUS       -top
  OP_OR,         // k-OR, X-MAX   the larger of second and top
  OP_AND,        // l-AND, X-MIN  the smaller of second and top
  OP_LESS,       // m-LESS        second < top ? 1 : 0
  OP_GREATER,    // n-GREATER     second > top
  OP_EQ,         // o-EQ          second == top
  OP_NEQ,        // p-NEQ         second != top
  OP_LEQ,        // q-LEQ         second <= top
  OP_GEQ,        // r-GEQ         second >= top
  OP_NOT,        // s-NOT         top == 0 ? 1 : 0
  OP_ABS,        // X-ABS         fabs(top)
  OP_CEIL,       // X-CEIL        ceil(top)
  OP_FLOOR,      // X-FLOOR       floor(top)
  OP_SIN,        // X-SIN         sin(top)
  OP_COS,        // X-COS         cos(top)
  OP_TAN,        // X-TAN         tan(top)
  OP_SQRT,       // X-SQRT        sqrt(top)
  OP_LOG,        // X-LOG         log(top)
  OP_IDIV,       // X-DIV         floor(second / top)
  OP_MOD,        // X-MOD         fmod(second, top)
  OP_IF,         // X-IF          cond x y -> cond != 0 ? x : y
  OP_INDEX1,     // A1-name       top -> value of symbol "name_<floor(top)>", 0 if none
  OP_INDEX2,     // A2-name       second top -> value of "name_<floor(second)>_<floor(top)>"
  OP_RETURN,     // t-RETURN      the value of the bottom stack slot
};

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
