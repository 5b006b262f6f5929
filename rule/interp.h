// The stack-machine interpreter of code blocks and the symbol store it reads.
#pragma once

#include <string>
#include <unordered_map>

#include "opcodes.h"

constexpr int kMaxSymbols = 500;

// Values and names of the symbols of a loaded description (IDs 0..499).
struct SymbolStore {
  double value[kMaxSymbols] = {};
  std::string name[kMaxSymbols];
  bool named[kMaxSymbols] = {};
  int highest = 0;
  unsigned version = 1;  // raised whenever a name is set or cleared
  std::unordered_map<std::string, int> byName;
  unsigned byNameVersion = 0;

  void SetName(int id, const char* text);
  void ClearNames();
  int Find(const char* text);  // first ID with that exact name, or -1
};

// Decodes code text into a program (see Program::failure for the errors).
void DecodeCode(const char* text, Program& program);

// Runs a decoded program on the stack machine; internal errors end the process.
double Execute(Program& program, SymbolStore& symbols);

inline double OperandValue(const Operand& o, const SymbolStore& s) { return o.id >= 0 ? s.value[o.id] : o.value; }

// Result of a two-operand instruction (the SHAPE_BINARY operators).
inline double ApplyBinary(Opcode op, double a, double b) {
  switch (op) {
    case OP_ADD: return a + b;
    case OP_SUB: return a - b;
    case OP_MUL: return a * b;
    case OP_DIV: return a / b;
    case OP_LESS: return a < b ? 1.0 : 0.0;
    case OP_GREATER: return a > b ? 1.0 : 0.0;
    case OP_EQ: return a == b ? 1.0 : 0.0;
    case OP_NEQ: return a != b ? 1.0 : 0.0;
    case OP_LEQ: return a <= b ? 1.0 : 0.0;
    case OP_GEQ: return a >= b ? 1.0 : 0.0;
    case OP_OR: return a > b ? a : b;
    default: return a >= b ? b : a;  // OP_AND
  }
}

// Evaluates a block: the common one- and two-operand shapes directly, all
// others on the stack machine. The results are the same either way.
inline double Evaluate(Program& p, SymbolStore& s) {
  if (p.shape == SHAPE_OPERAND) return OperandValue(p.left, s);
  if (p.shape == SHAPE_BINARY) return ApplyBinary(p.op, OperandValue(p.left, s), OperandValue(p.right, s));
  return Execute(p, s);
}
