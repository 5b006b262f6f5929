// Code generation of the compiler: the compile-time symbol table, the display
// text and stack-machine code of every expression, and the lines of the
// compiled description.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "opcodes.h"

// An expression as the compiler carries it: compact display text and code
// (instruction lines, each beginning with a space and ending with a newline).
struct Fragment {
  std::string text;
  std::string code;
};

enum SymbolKind { SYM_CONSTANT = 0, SYM_VARIABLE = 1, SYM_EXTRA = 2 };

// Symbol table: IDs are positions in declaration order across all kinds;
// duplicates get a new ID.
void ResetSymbols();
int AddSymbol(const char* name, int kind);          // returns the new ID
int FindVariable(const char* name, int kind);       // first ID of that kind, or -1
int FindOperand(const char* name);                  // constant or variable, later wins; -1 if none
int StateVariableCount();
void CountStateVariable();

// Expression fragments.
Fragment EmitNumber(double value);
Fragment EmitOperand(const char* name, int id);
// a becomes "a op b" (appended in place, so long operator chains stay linear).
void EmitBinary(Fragment& a, const Instruction& op, const Fragment& b);
Fragment EmitUnary(const Instruction& op, const Fragment& a);
Fragment EmitParens(const Fragment& a);
Fragment EmitCall(const Instruction& function, const std::vector<Fragment>& args);
Fragment EmitIndexed(const char* name, const std::vector<Fragment>& index);

// A descriptor: an extra-state name or the components of a state.
struct Descriptor {
  std::string extra;                 // "@name" or empty
  std::vector<Fragment> components;  // used when extra is empty
};

// Lines of the compiled description.
void SetOutput(FILE* out);
void WriteConst(const char* name, double value, int id);
void WriteVar(const char* name, const Fragment& e, int id);
void WriteStateVariable(int id, const char* name, const Fragment& lo, const Fragment& hi);
void WriteExtraState(const char* name);
void WriteConditions(const std::vector<Fragment>& conditions);
void WriteEndCondition();
void WriteCodeLine(const char* name, const Fragment& e, int id);
void WriteKeyword(const char* keyword);
void WriteMatrixRule(const Fragment* guard, const Descriptor& from, const Descriptor& to, const Fragment& rate);
void WriteVectorRule(const Fragment* guard, const Descriptor& at, const Fragment& value);
